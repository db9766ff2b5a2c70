#include "host/socketcan_controller.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/socketcan_interface.h"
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
    QBXHandle old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        old = socket_;
        socket_ = socket;
        dropped_ = 0;
        state_ = ControllerState{};
        listenOnlyAsked_ = false;
        filtersDirty_ = true;
        ApplyFiltersLocked();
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
    Command([on](ControllerState& s) { s.listenOnly = on; });
    std::lock_guard<std::mutex> lock(mutex_);
    listenOnlyAsked_ = true;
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

StartResult SocketCanController::Start() {
    board::BitTiming timing;
    bool listenOnly;
    bool modeAsked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (socket_ == QBX_NO_HANDLE) return StartResult::kFailed;
        timing = timing_;
        listenOnly = state_.listenOnly;
        modeAsked = listenOnlyAsked_;
    }
    JoinRequest request;
    request.interfaceRate = rate_ == Rate::kInterfaces;
    if (!request.interfaceRate) request.rate = RateOf(timing);
    request.listenOnly = listenOnly;
    request.modeAsked = modeAsked;
    const JoinOutcome joined = JoinCanInterface(interface_, request);
    if (joined.result != StartResult::kStarted) {
        SetProblem(joined.problem);
        return joined.result;
    }
    listenOnly = joined.listenOnly;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyFiltersLocked();
    }
    Discard();   // what came before the start is not for this controller
    {
        std::lock_guard<std::mutex> lock(mutex_);
        interfaceListens_ = listenOnly && !modeAsked;
    }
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
    Command([](ControllerState& s) { s = ControllerState{}; });
    std::lock_guard<std::mutex> lock(mutex_);
    listenOnlyAsked_ = false;
}

board::SendResult SocketCanController::SendingSocket(QBXHandle* socket) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.started || state_.busOff || socket_ == QBX_NO_HANDLE) {
        return board::SendResult::kNotOnBus;
    }
    if (state_.listenOnly) return board::SendResult::kListenOnly;
    // An interface in a listen-only mode the board did not ask for sends
    // nothing: the send fails rather than vanish.
    if (interfaceListens_) return board::SendResult::kRefused;
    *socket = socket_;
    return board::SendResult::kSent;
}

board::SendResult SocketCanController::Send(const board::CanFrame& frame) {
    QBXHandle socket = QBX_NO_HANDLE;
    const board::SendResult may = SendingSocket(&socket);
    if (may != board::SendResult::kSent) return may;
    return SendOnCanSocket(socket, frame, SendRetryBound{kSendRetryMs, kSendWaitStepMs});
}

namespace {

// Whether `socket` gets its own frame back within `timeoutMs`.
bool ComesBack(QBXHandle socket, uint32_t timeoutMs) {
    const uint32_t deadline = os::TickCount() + timeoutMs;
    CanFrame in[SocketCanController::kReceiveBatch];
    bool own[SocketCanController::kReceiveBatch];
    uint32_t dropped = 0;
    for (;;) {
        const int n = os::CanSocketReceive(socket, in, SocketCanController::kReceiveBatch, &dropped, own);
        for (int i = 0; i < n; ++i) {
            if (own[i]) return true;
        }
        const int32_t left = int32_t(deadline - os::TickCount());
        if (n < 0 || left <= 0) return false;
        os::CanSocketWaitReadable(socket, uint32_t(left));
    }
}

}  // namespace

board::SendResult SocketCanController::SendAndConfirm(const board::CanFrame& frame, bool* acknowledged) {
    if (acknowledged) *acknowledged = false;
    QBXHandle unused = QBX_NO_HANDLE;
    const board::SendResult may = SendingSocket(&unused);
    if (may != board::SendResult::kSent) return may;
    const QBXHandle probe = os::OpenCanConfirmSocket(interface_.c_str(), nullptr);
    if (probe == QBX_NO_HANDLE) return board::SendResult::kRefused;
    // Only the probe's own identifier is of interest (error frames still come).
    const KernelFilter only = ExactFilter(frame);
    const os::CanKernelFilter filter{only.id, only.mask};
    os::CanSocketSetFilters(probe, &filter, 1);
    const board::SendResult sent = SendOnCanSocket(probe, frame, SendRetryBound{kSendRetryMs, kSendWaitStepMs});
    if (sent == board::SendResult::kSent && acknowledged) *acknowledged = ComesBack(probe, kConfirmMs);
    os::CloseHandle(probe);
    return sent;
}

board::ControllerStatus SocketCanController::Status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_.Status();
}

// The kernel's counters, read now, where its driver reports them.
board::ControllerStatus SocketCanController::QueryStatus() {
    const board::ControllerStatus status = Status();
    os::CanInterfaceInfo info;
    KernelCounters counters;
    if (os::FindCanInterface(interface_.c_str(), &info) && info.hasCounters) {
        counters = KernelCounters{true, info.txErrors, info.rxErrors};
    }
    return WithKernelCounters(status, counters);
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
// take or start), not for each rule of a set the driver loads one by one.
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

// One error frame: the registers change, and the board is told of an
// overrun, a change of state and the bus errors, in that order, after the
// frames taken before it.
void SocketCanController::TakeErrorFrame(const CanFrame& frame, board::Intake& into, bool* onBus) {
    ErrorFrameEffect effect;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        effect = ApplyErrorFrame(state_, frame.id, frame.data);
        state_ = effect.after;
        *onBus = state_.started && !state_.busOff;
    }
    ControllerError error;
    error.status = effect.after.Status();
    static_assert(board::Intake::kMaxErrors >= board::Intake::kMaxFrames * (2 + sizeof effect.ecc) + 1,
                  "an intake holds the events of a take full of error frames");
    const auto add = [&into](const ControllerError& e) {
        if (into.errorCount < board::Intake::kMaxErrors) {
            into.errors[into.errorCount++] = board::Intake::Error{into.frameCount, e};
        }
    };
    if (effect.overrun) {
        error.kind = ControllerError::kOverrun;
        add(error);
    }
    if (effect.stateChanged) {
        error.kind = ControllerError::kStateChange;
        add(error);
    }
    for (int e = 0; e < effect.busErrors; ++e) {
        error.kind = ControllerError::kBusError;
        error.status.ecc = effect.ecc[e];
        add(error);
    }
}

// The kernel's count of frames it dropped for a full receive queue rose:
// the board is told of an overrun, after the frames of this take.
void SocketCanController::TakeDrops(uint32_t dropped, board::Intake& into) {
    ControllerError error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dropped == dropped_) return;
        dropped_ = dropped;
        error.status = state_.Status();
    }
    error.kind = ControllerError::kOverrun;
    if (into.errorCount < board::Intake::kMaxErrors) {
        into.errors[into.errorCount++] = board::Intake::Error{into.frameCount, error};
    }
}

// One receive from the socket, straight into the intake's frames; error
// frames become error events and leave the run of frames, and frames that
// came while off the bus are not kept.
bool SocketCanController::Take(board::Intake& into, size_t max) {
    into.Clear();
    std::lock_guard<std::mutex> receiving(receiveMutex_);
    QBXHandle socket;
    uint32_t dropped;
    bool onBus;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ApplyFiltersLocked();
        socket = socket_;
        dropped = dropped_;
        onBus = state_.started && !state_.busOff;
    }
    const int asked = int(max < board::Intake::kMaxFrames ? max : board::Intake::kMaxFrames);
    if (socket == QBX_NO_HANDLE || asked == 0) return false;
    const int n = os::CanSocketReceive(socket, into.frames, asked, &dropped);
    if (n <= 0) return false;
    into.taken = size_t(n);
    for (int i = 0; i < n; ++i) {
        const CanFrame& frame = into.frames[i];
        if (frame.error) {
            TakeErrorFrame(frame, into, &onBus);
        } else if (onBus) {
            if (into.frameCount != size_t(i)) into.frames[into.frameCount] = frame;
            ++into.frameCount;
        }
    }
    TakeDrops(dropped, into);
    return n == asked;
}

// Takes what the socket holds and discards it.
void SocketCanController::Discard() {
    std::lock_guard<std::mutex> receiving(receiveMutex_);
    CanFrame in[board::Intake::kMaxFrames];
    for (;;) {
        QBXHandle socket;
        uint32_t dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            socket = socket_;
            dropped = dropped_;
        }
        if (socket == QBX_NO_HANDLE) return;
        const int asked = int(board::Intake::kMaxFrames);
        const int n = os::CanSocketReceive(socket, in, asked, &dropped);
        if (n < asked) return;
    }
}

}  // namespace qbx::host
