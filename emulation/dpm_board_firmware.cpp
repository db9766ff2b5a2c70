// The DPM board's firmware: the messages the host sends, and what the
// controller reports.
#include "dpm_board.h"

namespace qbx::emu {

using namespace qbx::dpm;

// Acts on each message from the host and turns controller events into reports. RunMessage logs a
// message first, even one it then ignores, and picks the action by type; replies and reports go
// through Queue, so they can be dropped like any message when the queue is full. Controller events
// arrive through the two callbacks, which only count them while a detection run goes on. Settings
// shared with the queue side are guarded by mutex_, the detection counters by detectMutex_.
void DpmBoard::RunMessage(const Message& message) {
    LogMessage(message);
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
    case kTypeFrameOut: SendFrame(ToCanFrame(DecodeFrameMessage(message))); break;
    case kTypeBitTiming: controller_->LoadBitTiming(BitTiming::FromMacro(DecodeBitTiming(message))); break;
    case kTypeBusOff: controller_->Stop(); break;
    case kTypeBusOn: controller_->Start(); break;
    case kTypeBusErrorQuota: {
        std::lock_guard<std::mutex> lock(mutex_);
        // The new quota replaces what was left of the old one; it is not added to it.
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
}

void DpmBoard::RunConfigure(const Message& message) {
    switch (ClassifyConfigure(message)) {
    case ConfigureKind::kFrameFormat: {
        const uint8_t format = DecodeFrameFormat(message);
        std::lock_guard<std::mutex> lock(mutex_);
        // An unknown format value leaves the current one in force.
        if (format == kFormatNormal || format == kFormatFast) frameFormat_ = format;
        break;
    }
    case ConfigureKind::kAcceptanceRange: {
        const AcceptanceRange range = DecodeAcceptanceRange(message);
        std::lock_guard<std::mutex> lock(mutex_);
        // Ranges go into the rules that PushFrameLocked asks for each frame, and stay until
        // RunReset clears them.
        rules_.Add(range.lower, range.upper, range.pass ? AcceptanceRules::kAcceptAction : 0);
        break;
    }
    case ConfigureKind::kUnknown: break;
    }
}

// The controller goes to reset mode with cleared counters; the rules, the
// quota and the frame format are forgotten. Messages already waiting stay.
void DpmBoard::RunReset() {
    // The detection thread is joined first, or it could start the controller again after the
    // reset.
    StopDetection();
    // The controller is reset before the lock is taken, because a state report it raises needs
    // mutex_ itself.
    controller_->Reset();
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.Clear();
    quota_ = 0;
    frameFormat_ = kFormatNormal;
}

void DpmBoard::AnswerStatus() {
    const ControllerStatus registers = controller_->Status();
    StatusFields s{0, registers.sr, registers.mr, registers.rxerr, registers.txerr, registers.ecc, 0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The type comes from the settable member, not from the controller, so tests can make the
        // board claim another one.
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

void DpmBoard::ReportState(const ControllerStatus& status) {
    // The registers are those the caller passed in, so a report on a state change shows the state
    // at that event.
    ErrorFields e{kErrorInternal, 0, status.sr, status.mr, status.rxerr, status.txerr};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        e.controllerType = statusControllerType_;
    }
    Message report;
    BuildErrorReport(report, e);
    Queue(report);
}

void DpmBoard::OnFrameReceived(const CanFrame& frame) {
    if (detecting_.load()) {
        {
            std::lock_guard<std::mutex> lock(detectMutex_);
            // TryPassive sets this counter to 0 for each candidate and waits for it to rise.
            ++framesSeen_;
        }
        detectWake_.notify_all();
        return;
    }
    PassFrame(frame);
}

void DpmBoard::OnControllerError(const ControllerError& error) {
    if (detecting_.load()) {
        // State changes are ignored here, since the run itself starts and stops the controller for
        // each candidate.
        if (error.kind == ControllerError::kBusError) {
            {
                std::lock_guard<std::mutex> lock(detectMutex_);
                ++errorsSeen_;
            }
            detectWake_.notify_all();
        }
        return;
    }
    if (error.kind == ControllerError::kStateChange) {
        // Changes the host did not command are reported whatever the configuration says.
        if (!error.byCommand || config_.reportBusOnOff) ReportState(error.status);
        return;
    }
    ErrorFields e{kErrorBus, 0, error.status.sr, error.status.mr, error.status.rxerr, error.status.txerr};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Test and decrement share one lock, so the unsigned quota cannot wrap from 0 to 255. A
        // quota of 2 gives two reports, then silence; a report the full queue drops still uses one
        // up.
        if (quota_ == 0) return;
        --quota_;
        e.controllerType = statusControllerType_;
    }
    Message report;
    BuildErrorReport(report, e);
    Queue(report);
}

bool DpmBoard::InjectBusError(uint8_t ecc) { return model_ && model_->InjectBusError(ecc); }

}  // namespace qbx::emu
