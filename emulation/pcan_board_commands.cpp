// The records a driver sends to the board: frames for the bus and commands for
// the controller and the board's firmware.

#include "pcan_board.h"

namespace qbx::emu {

void PcanBoard::RunRecord(uint8_t* record) {
    switch (record[pcan::kOffKind]) {
    case pcan::kKindMessage: SendMessage(record); break;
    case pcan::kKindCommand: RunCommand(record); break;
    default: break;   // nothing to do; the record comes back unchanged
    }
}

// A frame the controller cannot send is dropped. Off the bus, the board
// reports its state so that the driver learns why nothing goes out.
void PcanBoard::SendMessage(const uint8_t* record) {
    CanFrame frame = DecodeMessageRecord(record);
    if (controller_->Send(frame) == SendResult::kNotOnBus) {
        Queue(EncodeStateRecord(controller_->Status()));
    }
}

void PcanBoard::RunCommand(uint8_t* record) {
    switch (record[pcan::kOffCommand]) {
    case pcan::kCmdBitTiming:
        // The driver sends the macro's high byte (BTR1) first.
        controller_->LoadBitTiming(BitTiming{record[pcan::kOffArg2], record[pcan::kOffArg1]});
        break;
    case pcan::kCmdStart: controller_->Start(); break;
    case pcan::kCmdStop: controller_->Stop(); break;
    case pcan::kCmdQuery: RunQuery(record); break;
    case pcan::kCmdSetup: {
        std::lock_guard<std::mutex> lock(mutex_);
        setupValue_ = pcan::LoadLE32(record + pcan::kOffArg1);
        break;
    }
    case pcan::kCmdBusErrorQuota: {
        std::lock_guard<std::mutex> lock(mutex_);
        quota_ = record[pcan::kOffArg1];
        break;
    }
    case pcan::kCmdListenOnly: controller_->SetListenOnly(record[pcan::kOffArg1] != 0); break;
    case pcan::kCmdFilterRule: RunFilterRule(record); break;
    case pcan::kCmdTermination: {
        std::lock_guard<std::mutex> lock(mutex_);
        termination_ = record[pcan::kOffArg0] != 0;
        break;
    }
    case pcan::kCmdReset: RunReset(); break;
    default: break;   // unknown commands succeed unchanged
    }
}

void PcanBoard::RunQuery(uint8_t* record) {
    uint8_t selector = record[pcan::kOffArg0];
    if (selector == pcan::kQueryVersion) {
        WriteVersionReply(record, config_.version);
        return;
    }
    bool status = selector == pcan::kReplyStatus &&
                  record[pcan::kOffArg1] == pcan::kQueryStatusSelector;
    if (!status && selector != pcan::kReplyStatus2) {
        return;
    }
    ControllerStatus registers = controller_->Status();
    uint8_t quota;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quota = quota_;
    }
    WriteStatusReply(record, selector, registers, quota);
}

void PcanBoard::RunFilterRule(const uint8_t* record) {
    uint32_t lower = pcan::LoadLE32(record + pcan::kOffRuleLower);
    uint32_t upper = pcan::LoadLE32(record + pcan::kOffRuleUpper);
    uint32_t action = pcan::LoadLE32(record + pcan::kOffRuleActionKernel);
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.Add(lower, upper, action);
}

// A board reset puts the controller into reset mode with cleared counters and
// forgets the rules and the quota; records already waiting stay.
void PcanBoard::RunReset() {
    controller_->Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.Clear();
    quota_ = 0;
}

}  // namespace qbx::emu
