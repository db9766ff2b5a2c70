/*
 * Runs a board's CAN controller on one raw CAN socket: commands change a software copy of the
 * controller state, and socket traffic becomes events for the board. Open gets the socket, Start
 * fits the interface to the loaded timing and mode before it marks the controller started, and
 * Close ends the socket. On the receive path Poll renews the kernel filters, Drain reads batches,
 * and Deliver splits them into data runs and error frames. mutex_ guards the shared state and is
 * released before events are reported; receiveMutex_ is held through a whole drain, reports
 * included, and is taken before mutex_ where both are needed.
 */
#include "host/socketcan_controller.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/can_socket.h"
#include "platform/platform.h"

namespace qbx::host {

namespace {

using board::ControllerError;
using board::StartResult;

// The status bits whose change by a command is worth an event; Command compares just these, so a
// change in other bits of the register stays silent.
constexpr uint8_t kStateBits = board::sja1000::kSrBusOff | board::sja1000::kSrErrorWarning |
                               board::sja1000::kSrErrorPassive | board::sja1000::kSrOffBus;

board::CanFrame FromSocket(const os::CanSocketFrame& s) {
    board::CanFrame f;
    f.id = s.id;
    f.ext = s.ext;
    f.rtr = s.rtr;
    f.dlc = s.dlc;
    std::memcpy(f.data, s.data, sizeof f.data);
    f.receivedUs = s.timeUs;
    return f;
}

// Copies WireLength() bytes rather than the whole array, so the rest of s.data stays as the
// declaration left it.
os::CanSocketFrame ToSocket(const board::CanFrame& f) {
    os::CanSocketFrame s;
    s.id = f.id;
    s.ext = f.ext;
    s.rtr = f.rtr;
    s.dlc = f.dlc;
    std::memcpy(s.data, f.data, f.WireLength());
    return s;
}

std::string Format(const char* format, const char* a, unsigned b, unsigned c) {
    char text[320];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// The command that gives the interface the asked rate and mode.
std::string IpLinkCommand(const std::string& name, const RateSetting& rate, bool listenOnly) {
    // The sample point is in thousandths, padded to three digits: 875 prints as 0.875 and 75 as
    // 0.075. The interface goes down first because the kernel refuses new bit timing while it is
    // up.
    char text[320];
    std::snprintf(text, sizeof text,
                  "ip link set %s down && ip link set %s type can bitrate %u sample-point 0.%03u "
                  "listen-only %s && ip link set %s up",
                  name.c_str(), name.c_str(), rate.bitRate, rate.samplePoint,
                  listenOnly ? "on" : "off", name.c_str());
    return text;
}

}  // namespace

SocketCanController::SocketCanController(std::string interfaceName, Rate rate)
    : interface_(std::move(interfaceName)), rate_(rate) {}

SocketCanController::~SocketCanController() {
    Shutdown();
}

bool SocketCanController::Open() {
    os::CanSocketStatus status;
    const QBXHandle socket = os::OpenCanSocket(interface_.c_str(), &status);
    if (socket == QBX_NO_HANDLE) {
        SetProblem(status == os::CanSocketStatus::kNoCanSupport
                       ? "this kernel has no CAN sockets (modprobe can-raw)"
                       : "no CAN interface " + interface_);
        return false;
    }
    // The new handle is swapped in under the lock and the old one closed after it, so a second
    // Open replaces the socket. Filters and drop count belong to a socket, hence the dirty flag
    // and the zero; the loaded timing and the rules are kept.
    QBXHandle old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = socket_;
        socket_ = socket;
        dropped_ = 0;
        state_ = ControllerState{};
        filtersDirty_ = true;
        ApplyFiltersLocked();
        // Cleared directly: SetProblem would lock mutex_ a second time, and it is not recursive.
        problem_.clear();
    }
    if (old != QBX_NO_HANDLE) os::CloseHandle(old);
    return true;
}

void SocketCanController::Close() {
    // Detaches the driver's event while the socket still exists.
    WatchWith(QBX_NO_HANDLE);
    // Waits for a running drain, which uses its copy of the handle with mutex_ released; closing
    // earlier would pull the socket from under it.
    std::lock_guard<std::mutex> receiving(receiveMutex_);
    QBXHandle socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = socket_;
        socket_ = QBX_NO_HANDLE;
        // Set without Command, so closing reports no state change.
        state_.started = false;
    }
    if (socket != QBX_NO_HANDLE) os::CloseHandle(socket);
}

std::string SocketCanController::Problem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return problem_;
}

void SocketCanController::SetProblem(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    problem_ = std::move(text);
}

void SocketCanController::SetEvents(board::CanControllerEvents* events) {
    events_.store(events);
}

void SocketCanController::LoadBitTiming(board::BitTiming timing) {
    // Only stored here: the interface sees a new timing at the next Start, and not at all with
    // Rate::kInterfaces.
    std::lock_guard<std::mutex> lock(mutex_);
    timing_ = timing;
}

board::BitTiming SocketCanController::LoadedBitTiming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timing_;
}

void SocketCanController::SetListenOnly(bool on) {
    // Send obeys the flag at once; the interface's own listen-only mode is looked at only in
    // Start.
    Command([on](ControllerState& s) { s.listenOnly = on; });
}

void SocketCanController::Report(const ControllerError& error) {
    // Loaded once, so the pointer tested is the pointer called even if SetEvents changes it in
    // between.
    if (board::CanControllerEvents* events = events_.load()) events->OnControllerError(error);
}

template <class Change>
void SocketCanController::Command(Change change) {
    ControllerError error;
    error.byCommand = true;
    uint8_t before;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Compared before and after the change under one lock, so a command that leaves these bits
        // alone, such as a second Stop, reports nothing. The report waits until the lock is
        // released, which lets the handler call Status or Send.
        before = state_.Status().sr & kStateBits;
        change(state_);
        error.status = state_.Status();
    }
    if ((error.status.sr & kStateBits) != before) Report(error);
}

// A start from bus-off completes the recovery: the kernel's controller is
// restarted unless it restarts itself (restart-ms).
StartResult SocketCanController::RecoverFromBusOff(const os::CanInterfaceInfo& info) {
    if (!info.busOff) return StartResult::kStarted;
    const os::CanConfigStatus restarted = os::RestartCanInterface(interface_.c_str());
    if (restarted == os::CanConfigStatus::kDone) return StartResult::kStarted;
    SetProblem(interface_ + " is bus-off; run as root: ip link set " + interface_ + " type can restart");
    return StartResult::kFailed;
}

// Uses the interface at the asked rate and mode, setting them where it must.
StartResult SocketCanController::JoinInterface(board::BitTiming timing, bool listenOnly) {
    os::CanInterfaceInfo info;
    // Looked up afresh at each start, since the interface may have been changed or removed after
    // Open.
    if (!os::FindCanInterface(interface_.c_str(), &info)) {
        SetProblem("no CAN interface " + interface_);
        return StartResult::kFailed;
    }
    if (!info.hasBitTiming) {
        // No bit timing and no control modes: any rate; listen-only is kept
        // by Send alone.
        if (!info.up && os::BringCanInterfaceUp(interface_.c_str()) != os::CanConfigStatus::kDone) {
            SetProblem(interface_ + " is down; run as root: ip link set " + interface_ + " up");
            return StartResult::kInterfaceDown;
        }
        return StartResult::kStarted;
    }
    // The rate is not ours to set here, so an interface that is up is taken as it runs, and the
    // command for one that is down leaves RATE to be filled in. The asked listen-only mode is not
    // compared; Send still keeps it.
    if (rate_ == Rate::kInterfaces) {
        if (info.up) return RecoverFromBusOff(info);
        SetProblem(interface_ + " is down; run as root: ip link set " + interface_ +
                   " type can bitrate RATE && ip link set " + interface_ + " up");
        return StartResult::kInterfaceDown;
    }
    const RateSetting rate = RateOf(timing);
    // Reconfiguring would interrupt other users of the interface, so one that already fits is left
    // alone apart from a bus-off restart.
    if (info.up && RatesMatch(rate.bitRate, info.bitRate) && info.listenOnly == listenOnly) {
        return RecoverFromBusOff(info);
    }
    const os::CanConfigStatus configured =
        os::ConfigureCanInterface(interface_.c_str(), rate.bitRate, rate.samplePoint, listenOnly);
    if (configured == os::CanConfigStatus::kDone) return StartResult::kStarted;
    const std::string command = IpLinkCommand(interface_, rate, listenOnly);
    if (!info.up) {
        SetProblem(interface_ + " is down and may not be configured here; run as root: " + command);
        return StartResult::kInterfaceDown;
    }
    // Also reached when only the mode differs: can0 up at 500000 with 500000 asked reads "can0
    // runs at 500000 bit/s, 500000 bit/s asked (listen-only differs)" and still returns
    // kRateMismatch.
    SetProblem(Format("%s runs at %u bit/s, %u bit/s asked", interface_.c_str(), info.bitRate,
                      rate.bitRate) +
               (info.listenOnly != listenOnly ? " (listen-only differs)" : "") +
               "; run as root: " + command);
    return StartResult::kRateMismatch;
}

StartResult SocketCanController::Start() {
    board::BitTiming timing;
    bool listenOnly;
    {
        // Timing and mode are copied so that the lock is free during JoinInterface, which makes
        // system calls and takes mutex_ itself in SetProblem.
        std::lock_guard<std::mutex> lock(mutex_);
        if (socket_ == QBX_NO_HANDLE) return StartResult::kFailed;
        timing = timing_;
        listenOnly = state_.listenOnly;
    }
    const StartResult joined = JoinInterface(timing, listenOnly);
    if (joined != StartResult::kStarted) return joined;
    {
        // Filters go in before the drain, so that what arrives after it has passed the current
        // rules.
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyFiltersLocked();
    }
    Drain(-1);   // what came before the start is not for this controller
    // Started is set last: a failed join returns earlier and leaves the state untouched. Without
    // bus-off, the error level and counters carry over.
    Command([](ControllerState& s) {
        if (s.busOff) {   // from bus-off the recovery completes at once
            s.busOff = false;
            s.level = ControllerState::kActive;
            s.rxerr = 0;
            s.txerr = 0;
        }
        s.started = true;
    });
    SetProblem("");
    return StartResult::kStarted;
}

void SocketCanController::Stop() {
    Command([](ControllerState& s) { s.started = false; });
}

void SocketCanController::Reset() {
    // Replaces the whole state, the listen-only flag included; socket, bit timing and acceptance
    // rules stay.
    Command([](ControllerState& s) { s = ControllerState{}; });
}

board::SendResult SocketCanController::Send(const board::CanFrame& frame) {
    QBXHandle socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!state_.started || state_.busOff || socket_ == QBX_NO_HANDLE) {
            return board::SendResult::kNotOnBus;
        }
        if (state_.listenOnly) return board::SendResult::kListenOnly;
        socket = socket_;
    }
    const os::CanSocketFrame out = ToSocket(frame);
    // The tick counter may wrap, so the time left is taken as a signed difference. From tick
    // 0xFFFFFFF0 the deadline is 0x54; at tick 0x10 that leaves 0x44, or 68 ms.
    const uint32_t deadline = os::TickCount() + kSendRetryMs;
    for (;;) {
        const os::CanSendStatus sent = os::CanSocketSend(socket, out);
        if (sent == os::CanSendStatus::kSent) return board::SendResult::kSent;
        if (sent == os::CanSendStatus::kFailed) return board::SendResult::kRefused;
        const int32_t left = int32_t(deadline - os::TickCount());
        // Checked after an attempt, so the frame is offered at least once, and once more after the
        // last wait.
        if (left <= 0) return board::SendResult::kRefused;
        // Room in the socket shows as writability; room in the interface's
        // queue does not, so every retry also pauses a moment (at 1 Mbit/s
        // a queue of 10 frames drains in about a millisecond).
        os::CanSocketWaitWritable(socket, uint32_t(left) < kSendWaitStepMs ? uint32_t(left)
                                                                          : kSendWaitStepMs);
        os::Sleep(kSendPauseMs);
    }
}

board::ControllerStatus SocketCanController::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.Status();
}

void SocketCanController::Shutdown() {
    // Cleared first so that no new report finds the board; Close then waits for a drain that may
    // already have loaded the pointer.
    events_.store(nullptr);
    Close();
}

void SocketCanController::WatchWith(QBXHandle event) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An event is detached only when another one, or none, replaces it. Without an open socket the
    // new event is merely remembered, so attaching needs a call after Open.
    if (watched_ != QBX_NO_HANDLE && watched_ != event) os::AttachReadiness(watched_, QBX_NO_HANDLE);
    watched_ = event;
    if (event != QBX_NO_HANDLE && socket_ != QBX_NO_HANDLE) os::AttachReadiness(event, socket_);
}

// The filters are made from the rules when they are next needed (the next
// poll or start), not for each rule of a set the driver loads one by one.
void SocketCanController::AcceptanceChanged(const board::AcceptanceRules& rules) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_ = rules;
    filtersDirty_ = true;
}

void SocketCanController::ApplyFiltersLocked() {
    // The caller holds mutex_. Without a socket the flag stays set, and the rules are applied once
    // there is one.
    if (!filtersDirty_ || socket_ == QBX_NO_HANDLE) return;
    const KernelFilterSet filters = KernelFiltersFor(rules_);
    std::vector<os::CanKernelFilter> kernel;
    for (const KernelFilter& f : filters.filters) kernel.push_back({f.id, f.mask});
    // A null list with count -1 asks for everything; a set without filters goes down as count 0,
    // which is a different request.
    const bool applied = filters.passAll
                             ? os::CanSocketSetFilters(socket_, nullptr, -1)
                             : os::CanSocketSetFilters(socket_, kernel.data(), int(kernel.size()));
    // Not applied: the kernel passes what it passed; the board still filters.
    filtersDirty_ = !applied;
}

void SocketCanController::Poll() {
    {
        // Frames already queued in the socket passed the older filters, so the board's own check
        // still matters after a rule change.
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyFiltersLocked();
    }
    Drain(kMaxFramesPerPoll);
}

bool SocketCanController::OnBus() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.started && !state_.busOff;
}

// One error frame: the registers change, and the board hears of an overrun,
// a change of state and the bus errors, in that order.
void SocketCanController::ReportErrorFrame(const os::CanSocketFrame& frame) {
    ErrorFrameEffect effect;
    {
        // Read, changed and stored under one lock, so that a command on another thread is not
        // overwritten. The reports use this snapshot, not whatever the state has become since.
        std::lock_guard<std::mutex> lock(mutex_);
        effect = ApplyErrorFrame(state_, frame.id, frame.data);
        state_ = effect.after;
    }
    ControllerError error;
    error.status = effect.after.Status();
    if (effect.overrun) {
        error.kind = ControllerError::kOverrun;
        Report(error);
    }
    if (effect.stateChanged) {
        error.kind = ControllerError::kStateChange;
        Report(error);
    }
    // One report for each error with its own code: a frame with a state change and two bus errors
    // gives three reports.
    for (int e = 0; e < effect.busErrors; ++e) {
        error.kind = ControllerError::kBusError;
        error.status.ecc = effect.ecc[e];
        Report(error);
    }
}

// Received frames go to the board in runs (on the bus only), error frames
// one by one between them, all in arrival order.
void SocketCanController::Deliver(const os::CanSocketFrame* in, int count) {
    // Data, data, error, data becomes a run of two, the error report, then a run of one. The bus
    // check is made at each flush, so frames behind an error frame that led to bus-off are
    // discarded.
    board::CanFrame frames[kReceiveBatch];
    int pending = 0;
    const auto flush = [&] {
        board::CanControllerEvents* events = events_.load();
        if (events && pending > 0 && OnBus()) events->OnFramesReceived(frames, size_t(pending));
        pending = 0;
    };
    for (int i = 0; i < count; ++i) {
        if (in[i].error) {
            flush();
            ReportErrorFrame(in[i]);
        } else if (pending < kReceiveBatch) {
            frames[pending++] = FromSocket(in[i]);
        }
    }
    flush();
}

// The kernel's count of frames it dropped for a full receive queue rose:
// the board reports an overrun.
void SocketCanController::ReportDrops(uint32_t dropped) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested for inequality, so a wrapped counter still counts as a change. A rise from 3 to
        // 10 gives one overrun, not seven.
        if (dropped == dropped_) return;
        dropped_ = dropped;
    }
    ControllerError error;
    error.kind = ControllerError::kOverrun;
    // Status locks mutex_, so this has to stay outside the block above.
    error.status = Status();
    Report(error);
}

// Takes what the socket holds (at most `budget` frames; -1: all, discarding
// them) and reports it in arrival order. Returns the frames taken.
int SocketCanController::Drain(int budget) {
    // Held while events are reported, so a handler called from here must not call Poll, Start or
    // Close: they would wait for this same mutex.
    std::lock_guard<std::mutex> receiving(receiveMutex_);
    const bool discard = budget < 0;
    os::CanSocketFrame in[kReceiveBatch];
    int total = 0;
    // The budget is checked between batches of 64, so it is exact only for multiples: 1024 is 16
    // batches, but 100 could take 128.
    while (discard || total < budget) {
        QBXHandle socket;
        uint32_t dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            socket = socket_;
            // Starts from the count last seen, so a receive that leaves it alone reports no drop.
            dropped = dropped_;
        }
        if (socket == QBX_NO_HANDLE) break;
        const int n = os::CanSocketReceive(socket, in, kReceiveBatch, &dropped);
        // An empty socket and a failed receive end the drain alike.
        if (n <= 0) break;
        total += n;
        if (!discard) {
            Deliver(in, n);
            ReportDrops(dropped);
        }
        // A short batch means the socket ran empty, which saves one more call and also ends a
        // discarding drain.
        if (n < kReceiveBatch) break;
    }
    return total;
}

}  // namespace qbx::host
