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
        controller_->LoadBitTiming(
            BitTiming::FromMacro(pcan::DecodeBitTimingCommand(pcan::RecordAt(record))));
        break;
    case pcan::kCmdStart: controller_->Start(); break;
    case pcan::kCmdStop: controller_->Stop(); break;
    case pcan::kCmdQuery: RunQuery(record); break;
    case pcan::kCmdSetup: {
        std::lock_guard<std::mutex> lock(mutex_);
        setupValue_ = pcan::DecodeSetupCommand(pcan::RecordAt(record));
        break;
    }
    case pcan::kCmdBusErrorQuota: {
        std::lock_guard<std::mutex> lock(mutex_);
        quota_ = pcan::CommandByteArg(pcan::RecordAt(record));
        break;
    }
    case pcan::kCmdListenOnly:
        controller_->SetListenOnly(pcan::CommandByteArg(pcan::RecordAt(record)) != 0);
        break;
    case pcan::kCmdFilterRule: RunFilterRule(record); break;
    case pcan::kCmdTermination: {
        std::lock_guard<std::mutex> lock(mutex_);
        termination_ = pcan::CommandArg0(pcan::RecordAt(record)) != 0;
        break;
    }
    case pcan::kCmdReset: RunReset(); break;
    default: break;   // unknown commands succeed unchanged
    }
}

void PcanBoard::RunQuery(uint8_t* record) {
    const pcan::QueryKind query = pcan::ClassifyQuery(pcan::RecordAt(record));
    if (query == pcan::QueryKind::Version) {
        WriteVersionReply(record, config_.version);
        return;
    }
    if (query == pcan::QueryKind::None) {
        return;
    }
    const uint8_t replyKind =
        query == pcan::QueryKind::Status ? pcan::kReplyStatus : pcan::kReplyStatus2;
    ControllerStatus registers = controller_->Status();
    uint8_t quota;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quota = quota_;
    }
    WriteStatusReply(record, replyKind, registers, quota);
}

void PcanBoard::RunFilterRule(const uint8_t* record) {
    const pcan::RuleFields rule =
        pcan::DecodeFilterRuleCommand(pcan::RecordAt(record), pcan::RuleForm::Kernel);
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.Add(rule.lower, rule.upper, rule.action);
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
