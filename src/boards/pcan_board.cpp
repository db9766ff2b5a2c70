#include "pcan_board.h"

#include <algorithm>
#include <cstring>

namespace qbx::board {

namespace {

bool SignalThroughNamespace(void*, QBXHandle handle) {
    return QBXSignalWaitObject(handle);
}

int64_t CalendarMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

PcanBoard::PcanBoard(std::string name, std::unique_ptr<CanController> controller,
                     PcanBoardConfig config)
    : name_(std::move(name)),
      config_(config),
      controller_(std::move(controller)),
      queue_(config.queueCapacity),
      hook_(&SignalThroughNamespace) {
    timeBaseUs_.store(QBXDeviceClockMicroseconds());
    controller_->SetEvents(this);
    if (Moderated()) moderator_ = std::thread([this] { ModerationTimer(); });
}

PcanBoard::~PcanBoard() {
    if (moderator_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        moderationChanged_.notify_all();
        moderator_.join();
    }
    Unregister();
    controller_->Shutdown();
}

long PcanBoard::Register() {
    long result = QBXRegisterDevice(name_.c_str(), this);
    std::lock_guard<std::mutex> lock(mutex_);
    registered_ = registered_ || result == 0;
    return result;
}

long PcanBoard::Unregister() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!registered_) {
            return 0;
        }
        registered_ = false;
    }
    return QBXUnregisterDevice(name_.c_str());
}

// ---- the device namespace side ----------------------------------------------

bool PcanBoard::OnOpen() {
    if (!AdmitOpen()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    ++opens_;
    timeBaseUs_.store(QBXDeviceClockMicroseconds());
    return true;
}

void PcanBoard::OnTimeBase(uint64_t clockUs) {
    timeBaseUs_.store(clockUs);
}

// Closing the device stops the controller and forgets the driver's event and
// whatever the driver left unread, so the next open starts clean.
void PcanBoard::OnClose() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
    }
    event_.store(QBX_NO_HANDLE);
    controller_->WatchWith(QBX_NO_HANDLE);
    controller_->Stop();
    std::scoped_lock both(intakeMutex_, readMutex_);
    queue_.Clear();
}

bool PcanBoard::OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (!bytes && length > 0) {
        return false;
    }
    const bool looking = code == pcan::kIoctlPending || code == pcan::kIoctlReadRecords;
    if (!AdmitRequest(code, bytes, length)) {
        if (looking) Arm();   // the driver gave up: the next record signals again
        return false;
    }
    if (looking && !EnoughQueued(code, bytes, length)) {
        Look(code);
    }
    uint32_t count = 0;
    bool ok = false;
    switch (code) {
    case pcan::kIoctlPending: ok = Pending(bytes, length, &count); break;
    case pcan::kIoctlReadRecords: ok = ReadRecords(bytes, length, &count); break;
    case pcan::kIoctlSendRecord: ok = SendRecords(bytes, length, &count); break;
    case pcan::kIoctlRegisterEvent: ok = RegisterEvent(bytes, length, &count); break;
    default: break;
    }
    if (!ok && looking) Arm();   // a failed look arms as a successful one does
    if (ok && returned) {
        *returned = count;
    }
    return ok;
}

// A read request the queue can already fill needs no look at the controller
// first: the driver's next pending request looks.
// What the controller holds joins the queue first, without a signal: the
// driver reads on until nothing waits, and its wait ends by itself when the
// controller has more (WatchWith). A look that found the controller empty and
// queued records spares the controller the driver's next pending request,
// which follows the read of those records: the driver then waits, and its
// wait ends at once if frames came meanwhile, so one look per wake suffices.
void PcanBoard::Look(uint32_t code) {
    if (code == pcan::kIoctlPending && lookSpared_.exchange(false)) return;
    if (!controller_->HasOwnQueue()) {   // frames arrive on the senders' threads
        lookSpared_.store(RecordsWaiting() > 0);
        return;
    }
    std::lock_guard<std::mutex> looking(lookMutex_);
    size_t taken = 0;
    bool more = true;
    while (more && taken < kMaxFramesPerLook) {
        more = controller_->Take(intake_, kMaxFramesPerLook - taken);
        taken += intake_.taken;
        QueueIntake(intake_);
    }
    lookSpared_.store(taken < kMaxFramesPerLook && RecordsWaiting() > 0);
}

// What a look took, queued in arrival order without a signal: the driver is
// reading.
void PcanBoard::QueueIntake(const Intake& intake) {
    size_t queued = 0;
    for (size_t e = 0; e < intake.errorCount; ++e) {
        const Intake::Error& error = intake.errors[e];
        QueueFrames(intake.frames + queued, error.framesBefore - queued, true, kQuietly);
        queued = error.framesBefore;
        QueueError(error.error, kQuietly);
    }
    QueueFrames(intake.frames + queued, intake.frameCount - queued, true, kQuietly);
}

bool PcanBoard::EnoughQueued(uint32_t code, const uint8_t* buffer, uint32_t length) const {
    if (code != pcan::kIoctlReadRecords || length < pcan::kIoctlHeaderSize) {
        return false;
    }
    const size_t wanted = std::min<uint32_t>(pcan::ReadIoctlCount({buffer, length}),
                                             pcan::kMaxRecordsPerRead);
    return RecordsWaiting() >= wanted;
}

bool PcanBoard::Pending(uint8_t* buffer, uint32_t length, uint32_t* returned) {
    if (length < pcan::kIoctlHeaderSize) {
        return false;
    }
    // A driver that finds nothing waits: the next record signals. Armed
    // before the second look, so no record falls between the two (see Arm).
    size_t waiting = queue_.Size();
    if (waiting == 0) {
        Arm();
        waiting = queue_.Size();
    }
    pcan::WriteIoctlCount({buffer, length}, uint32_t(waiting * pcan::kRecordSize));
    *returned = pcan::kIoctlHeaderSize;
    return true;
}

bool PcanBoard::ReadRecords(uint8_t* buffer, uint32_t length, uint32_t* returned) {
    if (length < pcan::kIoctlHeaderSize) {
        return false;
    }
    size_t wanted = std::min<uint32_t>(pcan::ReadIoctlCount({buffer, length}),
                                       pcan::kMaxRecordsPerRead);
    size_t room = (length - pcan::kIoctlHeaderSize) / pcan::kRecordSize;
    const size_t take = std::min(wanted, room);
    size_t n;
    {
        std::lock_guard<std::mutex> reading(readMutex_);
        n = queue_.Pop(buffer + pcan::kOffIoctlPayload, take);
        // A read that emptied the queue arms as an empty pending look does,
        // and takes what came between its pop and the arming; one that got
        // all it asked for is followed by the driver's next look.
        if (n < take || take == 0) {
            Arm();
            n += queue_.Pop(buffer + pcan::kOffIoctlPayload + n * pcan::kRecordSize, take - n);
        }
    }
    if (Moderated()) {
        // Checked under the lock the producers' moderation takes, so a record
        // whose signal is held now is seen here.
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.Empty()) signalHeld_ = false;   // nothing left to signal for
    }
    pcan::WriteIoctlCount({buffer, length}, uint32_t(n));
    *returned = uint32_t(pcan::kIoctlHeaderSize + n * pcan::kRecordSize);
    return true;
}

bool PcanBoard::SendRecords(uint8_t* buffer, uint32_t length, uint32_t* returned) {
    if (length < pcan::kIoctlHeaderSize + pcan::kRecordSize) {
        return false;
    }
    uint32_t count = pcan::ReadIoctlCount({buffer, length});
    size_t room = (length - pcan::kIoctlHeaderSize) / pcan::kRecordSize;
    if (count == 0) {
        return false;
    }
    size_t n = std::min<size_t>(count, room);
    for (size_t i = 0; i < n; ++i) {
        if (!RunRecord(buffer + pcan::kOffIoctlPayload + i * pcan::kRecordSize)) {
            return false;   // the records before it were run; the driver sends one at a time
        }
    }
    *returned = uint32_t(pcan::kIoctlHeaderSize + n * pcan::kRecordSize);
    return true;
}

bool PcanBoard::RegisterEvent(uint8_t* buffer, uint32_t length, uint32_t* returned) {
    if (length < pcan::kRegisterBufferSize) {
        return false;
    }
    QBXHandle handle = pcan::ReadRegisteredEvent({buffer, length});
    // Armed and the event first, then the look at the queue (all sequentially
    // consistent, as the queue's tail): a record queued meanwhile is either
    // seen here or signalled by its producer with this event.
    signalArmed_.store(true);
    event_.store(handle);
    const bool waiting = !queue_.Empty();
    if (waiting) signalArmed_.store(false);   // signalled below
    controller_->WatchWith(handle);
    if (waiting) {
        Signal(handle);
    }
    *returned = pcan::kRegisterBufferSize;
    return true;
}

void PcanBoard::SignalIfRecordsWait() {
    const QBXHandle handle = event_.load();
    if (queue_.Empty() || handle == QBX_NO_HANDLE) return;
    signalArmed_.store(false);
    if (Moderated()) {
        std::lock_guard<std::mutex> lock(mutex_);
        signalHeld_ = false;
    }
    Signal(handle);
}

// ---- records from the controller and from tests ----------------------------

// The consumer's half of the hand-over with EnqueueLocked: armed, then the
// queue is looked at. Each side writes first and then reads the other's value,
// all in sequentially consistent order (RecordQueue), so of a record queued
// meanwhile either the look sees it or its producer sees the arming and
// signals.
void PcanBoard::Arm() {
    signalArmed_.store(true, std::memory_order_seq_cst);
}

bool PcanBoard::EnqueueLocked(const PcanRecord& record, bool signalling) {
    static const PcanRecord kOverrun =
        EncodeErrorRecord(pcan::kErrOverrun, ControllerStatus{0, 0, 0, 0, 0});
    queue_.Push(record, kOverrun);
    if (!signalling) {
        return false;
    }
    // Armed also covers a record queued into an empty queue: only a read
    // request empties it, and it arms first. A record the full queue drops
    // still wakes a driver that gave up: the records waiting are its to read,
    // and no later record would be queued.
    const bool signal = signalArmed_.load(std::memory_order_seq_cst) &&   // see Arm
                        signalArmed_.exchange(false, std::memory_order_relaxed);
    return Moderated() ? Moderate(signal) : signal;
}

bool PcanBoard::Moderate(bool owed) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (owed && !signalHeld_) {
        signalHeld_ = true;
        heldSince_ = now;
        moderationChanged_.notify_one();
    }
    if (!signalHeld_) return false;
    const bool enough = config_.moderationFrames > 0 && queue_.Size() >= config_.moderationFrames;
    if (!enough && now - heldSince_ < config_.moderationDelay && !QueueNearlyFull()) {
        return false;
    }
    signalHeld_ = false;
    return true;
}

// The last free slot is the overrun record's: a frame more would be lost.
bool PcanBoard::QueueNearlyFull() const {
    return queue_.Size() + 2 >= std::max<size_t>(config_.queueCapacity, 2);
}

// Gives the held signal when the delay ran out before another record came.
void PcanBoard::ModerationTimer() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!signalHeld_) {
            moderationChanged_.wait(lock);
            continue;
        }
        const Clock::time_point due = heldSince_ + config_.moderationDelay;
        if (Clock::now() < due) {
            moderationChanged_.wait_until(lock, due);
            continue;
        }
        signalHeld_ = false;
        const QBXHandle handle = event_.load();
        lock.unlock();
        Signal(handle);
        lock.lock();
    }
}

void PcanBoard::Signal(QBXHandle handle) {
    SignalHook hook;
    void* context;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = hook_;
        context = hookContext_;
    }
    if (handle != QBX_NO_HANDLE && hook) {
        signals_.fetch_add(1);
        hook(context, handle);
    }
}

void PcanBoard::Queue(const PcanRecord& record, bool signalling) {
    bool signal;
    {
        std::lock_guard<std::mutex> intake(intakeMutex_);
        signal = EnqueueLocked(record, signalling);
    }
    if (signal) {
        Signal(event_.load());
    }
}

void PcanBoard::OnFrameReceived(const CanFrame& frame) {
    QueueFrames(&frame, 1, true, kSignalling);
}

// A frame's board time: its receive time where the controller gave one, else
// now. The receive time is on the calendar clock: the frame's age on that
// clock, taken from the board's time now, gives its board time (wrapping
// like the board's 32-bit counter).
int32_t PcanBoard::FrameTime(const CanFrame& frame, int32_t now, int64_t calendarNow) {
    if (frame.timeUs == 0) {
        return now;
    }
    const int64_t age = std::max<int64_t>(0, calendarNow - int64_t(frame.timeUs));
    return int32_t(uint32_t(now) - uint32_t(uint64_t(age)));
}

// Frames that pass the rules, queued under one lock with one signal at most.
void PcanBoard::QueueFrames(const CanFrame* frames, size_t count, bool ownTime, bool signalling) {
    if (count == 0) {
        return;
    }
    // Both clocks are read once for the whole run of frames.
    const int32_t now = NowMicros();
    const bool stamped = ownTime && std::any_of(frames, frames + count, [](const CanFrame& f) {
                             return f.timeUs != 0;
                         });
    const int64_t calendarNow = stamped ? CalendarMicros() : 0;
    bool signal = false;
    {
        std::lock_guard<std::mutex> intake(intakeMutex_);
        for (size_t i = 0; i < count; ++i) {
            const CanFrame& f = frames[i];
            if (rules_.Accepts(f)) {
                const int32_t time = ownTime ? FrameTime(f, now, calendarNow) : now;
                signal = EnqueueLocked(EncodeMessageRecord(f, time), signalling) || signal;
            }
        }
    }
    if (signal) {
        Signal(event_.load());
    }
}

void PcanBoard::OnControllerError(const ControllerError& error) {
    QueueError(error, kSignalling);
}

void PcanBoard::QueueError(const ControllerError& error, bool signalling) {
    if (error.kind == ControllerError::kOverrun) {
        Queue(EncodeErrorRecord(pcan::kErrOverrun, error.status), signalling);
        return;
    }
    if (error.kind == ControllerError::kStateChange) {
        if (!error.byCommand || config_.reportBusOnOff) {
            Queue(EncodeStateRecord(error.status), signalling);
        }
        return;
    }
    PcanRecord record;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quota_ == 0) {
            return;
        }
        --quota_;
        record = EncodeBusErrorRecord(error.status, quota_);
    }
    Queue(record, signalling);
}

void PcanBoard::InjectFrames(const std::vector<CanFrame>& frames) {
    QueueFrames(frames.data(), frames.size(), false, kSignalling);
}

void PcanBoard::QueueRecord(const PcanRecord& record) {
    Queue(record, kSignalling);
}

void PcanBoard::SetSignalHook(SignalHook hook, void* context) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = hook;
    hookContext_ = context;
}

// ---- state read by tests ----------------------------------------------------

int32_t PcanBoard::NowMicros() const {
    const uint64_t us = QBXDeviceClockMicroseconds() - timeBaseUs_.load();
    return int32_t(uint32_t(us));   // wraps like the board's 32-bit counter
}

size_t PcanBoard::RecordsWaiting() const {
    return queue_.Size();
}

uint64_t PcanBoard::RecordsDropped() const {
    return queue_.Dropped();
}

uint64_t PcanBoard::SignalCount() const {
    return signals_.load();
}

uint64_t PcanBoard::OpenCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

bool PcanBoard::IsOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

QBXHandle PcanBoard::EventHandle() const {
    return event_.load();
}

uint32_t PcanBoard::SetupValue() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return setupValue_;
}

uint8_t PcanBoard::BusErrorQuota() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return quota_;
}

bool PcanBoard::Termination() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return termination_;
}

size_t PcanBoard::FilterRuleCount() const {
    std::lock_guard<std::mutex> intake(intakeMutex_);
    return rules_.Size();
}

}  // namespace qbx::board
