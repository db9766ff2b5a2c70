// The records a driver sends to the board: frames for the bus and commands for
// the controller and the board's firmware.

#include "pcan_board.h"

namespace qbx::board {

// False when the record's request is to fail.
bool PcanBoard::RunRecord(uint8_t* record) {
    switch (record[pcan::kOffKind]) {
    case pcan::kKindMessage: return SendMessage(record);
    case pcan::kKindCommand: return RunCommand(record);
    default: return true;   // nothing to do; the record comes back unchanged
    }
}

// A frame the controller cannot send is dropped. Off the bus, the board
// reports its state so that the driver learns why nothing goes out. A frame
// the controller refused (its transmit queue stayed full) fails the request,
// so the driver reports the send as failed and does not count it.
bool PcanBoard::SendMessage(const uint8_t* record) {
    CanFrame frame = DecodeMessageRecord(record);
    switch (controller_->Send(frame)) {
    case SendResult::kNotOnBus: Queue(EncodeStateRecord(controller_->Status()), kSignalling); return true;
    case SendResult::kRefused: return false;
    default: return true;
    }
}

bool PcanBoard::RunCommand(uint8_t* record) {
    switch (record[pcan::kOffCommand]) {
    case pcan::kCmdBitTiming:
        controller_->LoadBitTiming(
            BitTiming::FromMacro(pcan::DecodeBitTimingCommand(pcan::RecordAt(record))));
        break;
    case pcan::kCmdStart: return controller_->Start() == StartResult::kStarted;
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
    return true;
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
    ControllerStatus registers = controller_->QueryStatus();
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
    AcceptanceRules rules;
    {
        std::lock_guard<std::mutex> intake(intakeMutex_);
        rules_.Add(rule.lower, rule.upper, rule.action);
        rules = rules_;
    }
    controller_->AcceptanceChanged(rules);
}

// A board reset puts the controller into reset mode with cleared counters and
// forgets the rules and the quota; records already waiting stay.
void PcanBoard::RunReset() {
    controller_->Reset();
    AcceptanceRules rules;
    {
        std::lock_guard<std::mutex> intake(intakeMutex_);
        rules_.Clear();
        rules = rules_;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quota_ = 0;
    }
    controller_->AcceptanceChanged(rules);
}

}  // namespace qbx::board
