// The DPM board's firmware: the messages the host sends, and what the
// controller reports.
#include "dpm_board.h"

namespace qbx::board {

using namespace qbx::dpm;

// False when the message could not be carried out (a bus on that did not
// join the bus): the write request fails.
bool DpmBoard::RunMessage(const Message& message) {
    OnMessageFromHost(message);
    switch (MessageType(message)) {
    case kTypeReset: RunReset(); break;
    case kTypeVersionQuery: {
        Message reply;
        BuildVersionText(reply, config_.versionText.c_str());
        Queue(reply);
        break;
    }
    case kTypeStatusQuery: AnswerStatus(); break;
    case kTypeConfigure: RunConfigure(message); break;
    case kTypeFrameOut: SendFrame(DecodeFrameMessage(message)); break;
    case kTypeBitTiming: controller_->LoadBitTiming(BitTiming::FromMacro(DecodeBitTiming(message))); break;
    case kTypeBusOff: controller_->Stop(); break;
    case kTypeBusOn: return controller_->Start() == StartResult::kStarted;
    case kTypeBusErrorQuota: {
        std::lock_guard<std::mutex> lock(mutex_);
        quota_ = DecodeBusErrorQuota(message);
        break;
    }
    case kTypeDetection: {
        const DetectionCommand command = DecodeDetection(message);
        if (command.valid) StartDetection(command);   // without the guard: ignored
        break;
    }
    default: break;   // unknown messages are ignored
    }
    return true;
}

void DpmBoard::RunConfigure(const Message& message) {
    switch (ClassifyConfigure(message)) {
    case ConfigureKind::kFrameFormat: {
        const uint8_t format = DecodeFrameFormat(message);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (format == kFormatNormal || format == kFormatFast) frameFormat_ = format;
        }
        WatchFrameQueue();
        break;
    }
    case ConfigureKind::kAcceptanceRange: {
        const AcceptanceRange range = DecodeAcceptanceRange(message);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            rules_.Add(range.lower, range.upper, range.pass ? AcceptanceRules::kAcceptAction : 0);
        }
        RulesChanged();
        break;
    }
    case ConfigureKind::kUnknown: break;
    }
}

// The controller goes to reset mode with cleared counters; the rules, the
// quota and the frame format are forgotten. Messages already waiting stay.
void DpmBoard::RunReset() {
    StopDetection();
    controller_->Reset();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rules_.Clear();
        quota_ = 0;
        frameFormat_ = kFormatNormal;
    }
    RulesChanged();
    WatchFrameQueue();
}

// A controller that filters before the board (kernel CAN filters) follows the
// board's rules.
void DpmBoard::RulesChanged() {
    AcceptanceRules rules;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        rules = rules_;
    }
    controller_->AcceptanceChanged(rules);
}

void DpmBoard::AnswerStatus() {
    const ControllerStatus registers = controller_->QueryStatus();
    StatusFields s{0, registers.sr, registers.mr, registers.rxerr, registers.txerr, registers.ecc, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.controllerType = statusControllerType_;
        s.quota = quota_;
    }
    Message reply;
    BuildStatusReply(reply, s);
    Queue(reply);
}

// A frame the controller cannot send is dropped; off the bus, the board
// reports its state so that the host learns why nothing goes out.
void DpmBoard::SendFrame(const CanFrame& frame) {
    if (controller_->Send(frame) == SendResult::kNotOnBus) ReportState(controller_->Status());
}

void DpmBoard::ReportState(const ControllerStatus& status, Owed* owed) {
    ReportError(kErrorInternal, status, owed);
}

void DpmBoard::ReportError(uint8_t code, const ControllerStatus& status, Owed* owed) {
    ErrorFields e{code, 0, status.sr, status.mr, status.rxerr, status.txerr};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        e.controllerType = statusControllerType_;
    }
    Message report;
    BuildErrorReport(report, e);
    Queue(report, owed);
}

void DpmBoard::OnFrameReceived(const CanFrame& frame) { ReceiveFrames(&frame, 1, nullptr); }

void DpmBoard::OnControllerError(const ControllerError& error) { ReceiveError(error, nullptr); }

void DpmBoard::ReceiveFrames(const CanFrame* frames, size_t count, Owed* owed) {
    if (count == 0) return;
    if (detecting_.load()) {
        {
            std::lock_guard<std::mutex> lock(detectMutex_);
            framesSeen_ += unsigned(count);
        }
        detectWake_.notify_all();
        return;
    }
    PassFrames(frames, count, owed);
}

void DpmBoard::ReceiveError(const ControllerError& error, Owed* owed) {
    if (detecting_.load()) {
        if (error.kind == ControllerError::kBusError) {
            {
                std::lock_guard<std::mutex> lock(detectMutex_);
                ++errorsSeen_;
            }
            detectWake_.notify_all();
        }
        return;
    }
    switch (error.kind) {
    case ControllerError::kStateChange:
        if (!error.byCommand || config_.reportBusOnOff) ReportState(error.status, owed);
        return;
    case ControllerError::kOverrun: ReportOverrun(error.status, owed); return;
    case ControllerError::kBusError: ReportBusError(error.status, owed); return;
    }
}

// Bus errors are reported while the quota lasts; each one lowers it.
void DpmBoard::ReportBusError(const ControllerStatus& status, Owed* owed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quota_ == 0) return;
        --quota_;
    }
    ReportError(kErrorBus, status, owed);
}

// Frames the controller lost are reported once until the host reads again.
void DpmBoard::ReportOverrun(const ControllerStatus& status, Owed* owed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (controllerOverrunQueued_) return;
        controllerOverrunQueued_ = true;
    }
    ReportError(kErrorOverrun, status, owed);
}

}  // namespace qbx::board
