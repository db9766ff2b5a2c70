// The DPM board's kernel-driver side: the control codes, the queues towards
// the host and the two semaphores.
#include "dpm_board.h"

#include <algorithm>

namespace qbx::board {

namespace {

using namespace qbx::dpm;

constexpr int32_t kDefaultMessageQueue = 40;
constexpr int32_t kDefaultFastQueue = 32;
constexpr int32_t kMaxQueueLength = 128;
// The semaphores count to 1000: a queue longer than that could hold messages
// that no release announces.
constexpr size_t kMaxWaiting = 1000;
constexpr int32_t kNoneWaiting = -1;
constexpr int32_t kDelivered = 1;

size_t Capacity(int32_t length) {
    return std::clamp<size_t>(size_t(std::max(length, 1)), 1, kMaxWaiting);
}

MessageBytes BlockMessageCopy(const uint8_t* block) {
    MessageBytes m;
    std::copy_n(block + kOffBlockMessage, kMessageSize, m.begin());
    return m;
}

MessageBytes ReceiveQueueFull(uint8_t controllerType) {
    MessageBytes m;
    BuildErrorReport(m, ErrorFields{kErrorReceiveQueueFull, controllerType, 0, 0, 0, 0});
    return m;
}

}  // namespace

DpmBoard::DpmBoard(std::string name, std::unique_ptr<CanController> controller, DpmBoardConfig config)
    : name_(std::move(name)),
      config_(std::move(config)),
      controller_(std::move(controller)),
      statusControllerType_(config_.controllerType) {
    messageQueues_.queue2 = kDefaultMessageQueue;
    fastQueues_.queue2 = kDefaultFastQueue;
    controller_->SetEvents(this);
}

DpmBoard::~DpmBoard() {
    Unregister();
    StopDetection();
    controller_->Shutdown();
}

long DpmBoard::Register() {
    long result = QBXRegisterDevice(name_.c_str(), this);
    std::lock_guard<std::mutex> lock(mutex_);
    registered_ = registered_ || result == 0;
    return result;
}

long DpmBoard::Unregister() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!registered_) {
            return 0;
        }
        registered_ = false;
    }
    return QBXUnregisterDevice(name_.c_str());
}

bool DpmBoard::OnOpen() {
    if (!AdmitOpen()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    ++opens_;
    return true;
}

// Closing forgets the driver's semaphores and whatever it left unread, and
// stops the controller, so the next open starts clean.
void DpmBoard::OnClose() {
    StopDetection();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        semaphores_ = SemaphoreHandles{};
    }
    controller_->WatchWith(QBX_NO_HANDLE);
    controller_->Stop();
    ResetQueues();
}

bool DpmBoard::OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    if (!bytes && length > 0) {
        return false;
    }
    if (!AdmitRequest(code, bytes, length) || !Dispatch(code, bytes, length)) {
        return false;
    }
    if (returned) {
        *returned = length;
    }
    return true;
}

bool DpmBoard::Dispatch(uint32_t code, uint8_t* b, uint32_t length) {
    const bool block = length >= kBlockSize;
    switch (code) {
    case kIoctlReadMessage: return block && ReadMessage(b);
    case kIoctlReadRecord: return block && ReadRecord(b);
    case kIoctlWriteMessage: return block && RunMessage(BlockMessageCopy(b));
    case kIoctlWriteRecord: {
        if (!block) return false;
        Record record;
        std::copy_n(b + kOffBlockRecord, kRecordSize, record.begin());
        OnRecordFromHost(record);
        SendFrame(DecodeFastRecord(record));
        return true;
    }
    case kIoctlResetQueues: ResetQueues(); return true;
    case kIoctlQueues:
    case kIoctlQueuesFour: return length >= kQueuesBufferSize && ConfigureQueues(code, b);
    case kIoctlFastQueues: return length >= kFastQueuesBufferSize && ConfigureFastQueues(b);
    case kIoctlSemaphores: return length >= kSemaphoresBufferSize && RegisterSemaphores(b);
    case kIoctlNameFields:
        if (length < kNameFieldsBufferSize) return false;
        TakeNameFields(b);
        return true;
    case kIoctlNameFieldsDone: {
        std::lock_guard<std::mutex> lock(mutex_);
        nameFieldsDone_ = true;
        return true;
    }
    case kIoctlVersion:
        if (length < kVersionBufferSize) return false;
        PutVersionWords(std::span<uint8_t, kVersionBufferSize>(b, kVersionBufferSize),
                        VersionWords{config_.versionWord1, config_.versionWord2});
        return true;
    default: return false;
    }
}

bool DpmBoard::ReadMessage(uint8_t* b) {
    TakeIfEmpty(Owed::kMessage);
    const Block block(b, kBlockSize);
    std::fill(block.begin(), block.end(), 0);
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.empty()) {
        SetBlockStatus(block, kNoneWaiting);
        return true;
    }
    const Message& m = messages_.front();
    std::copy(m.begin(), m.end(), block.begin() + kOffBlockMessage);
    messages_.pop_front();
    messageOverrunQueued_ = controllerOverrunQueued_ = false;
    SetBlockStatus(block, kDelivered);
    return true;
}

bool DpmBoard::ReadRecord(uint8_t* b) {
    TakeIfEmpty(Owed::kRecord);
    const Block block(b, kBlockSize);
    std::fill(block.begin(), block.end(), 0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (records_.empty()) {
            return true;   // status 0: none waiting
        }
        const Record& r = records_.front();
        std::copy(r.begin(), r.end(), block.begin() + kOffBlockRecord);
        records_.pop_front();
        recordOverrunQueued_ = false;
        SetBlockStatus(block, kDelivered);
    }
    roomChanged_.notify_all();
    return true;
}

// A read that finds its queue empty was not announced by a release: the
// driver's wait ended because the controller has frames. What the controller
// holds joins the queues (at most what this queue has room for, the rest stays
// with the controller), and the first of it in this queue is the read's own.
void DpmBoard::TakeIfEmpty(Owed queue) {
    if (!controller_->HasOwnQueue()) return;   // frames arrive on the senders' threads
    size_t room;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t waiting = queue == Owed::kMessage ? messages_.size() : records_.size();
        if (waiting != 0) return;
        room = FrameRoomLocked();
    }
    std::lock_guard<std::mutex> taking(takeMutex_);
    Owed owed = queue;
    size_t taken = 0;
    bool more = room > 0;
    while (more && taken < room) {
        more = controller_->Take(intake_, room - taken);
        taken += intake_.taken;
        TakeIntake(intake_, &owed);
    }
}

// What a read took, in arrival order, announced as the controller's reports are.
void DpmBoard::TakeIntake(const Intake& intake, Owed* owed) {
    size_t passed = 0;
    for (size_t e = 0; e < intake.errorCount; ++e) {
        const Intake::Error& error = intake.errors[e];
        ReceiveFrames(intake.frames + passed, error.framesBefore - passed, owed);
        passed = error.framesBefore;
        ReceiveError(error.error, owed);
    }
    ReceiveFrames(intake.frames + passed, intake.frameCount - passed, owed);
}

// Caller holds mutex_. How many frames the queue they go to can take; in
// normal messages the last slot is kept for the report that the queue is full.
size_t DpmBoard::FrameRoomLocked() const {
    if (frameFormat_ == kFormatFast) {
        const size_t capacity = Capacity(fastQueues_.queue2);
        return records_.size() < capacity ? capacity - records_.size() : 0;
    }
    const size_t capacity = Capacity(messageQueues_.queue2);
    return messages_.size() + 1 < capacity ? capacity - 1 - messages_.size() : 0;
}

bool DpmBoard::ConfigureQueues(uint32_t code, const uint8_t* b) {
    const QueueLengths q = DecodeQueueConfig(code, std::span<const uint8_t, kQueuesBufferSize>(b, kQueuesBufferSize));
    auto inRange = [](int32_t v, int32_t low) { return v >= low && v <= kMaxQueueLength; };
    if (!inRange(q.queue1, 1) || !inRange(q.queue2, 1) || !inRange(q.queue3, 0) || !inRange(q.queue4, 0)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    messageQueues_ = q;
    return true;
}

bool DpmBoard::ConfigureFastQueues(const uint8_t* b) {
    const QueueLengths q = DecodeFastQueues(std::span<const uint8_t, kFastQueuesBufferSize>(b, kFastQueuesBufferSize));
    auto inRange = [](int32_t v) { return v >= 1 && size_t(v) <= kMaxWaiting; };
    if (!inRange(q.queue1) || !inRange(q.queue2)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    fastQueues_ = q;
    return true;
}

// Whatever waits already is announced at once, so that the driver's counts
// match the queues from the start.
bool DpmBoard::RegisterSemaphores(const uint8_t* b) {
    const SemaphoreHandles h =
        DecodeSemaphores(std::span<const uint8_t, kSemaphoresBufferSize>(b, kSemaphoresBufferSize));
    size_t messages, records;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        semaphores_ = h;
        messages = messages_.size();
        records = records_.size();
    }
    Release(h.first, messages);
    Release(h.second, records);
    WatchFrameQueue();
    return true;
}

// The controller ends the driver's wait on the semaphore of the queue that
// its frames go to.
void DpmBoard::WatchFrameQueue() {
    QBXHandle handle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        handle = frameFormat_ == kFormatFast ? semaphores_.second : semaphores_.first;
    }
    controller_->WatchWith(handle);
}

void DpmBoard::TakeNameFields(const uint8_t* b) {
    char text[kNameTextUnits + 1];
    const int32_t number = DecodeNameFields(
        std::span<const uint8_t, kNameFieldsBufferSize>(b, kNameFieldsBufferSize), text, sizeof text);
    std::lock_guard<std::mutex> lock(mutex_);
    nameText_ = text;
    nameNumber_ = number;
}

void DpmBoard::ResetQueues() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messages_.clear();
        records_.clear();
        messageOverrunQueued_ = recordOverrunQueued_ = controllerOverrunQueued_ = false;
    }
    roomChanged_.notify_all();
}

// ---- towards the host ---------------------------------------------------------

void DpmBoard::Release(uint32_t semaphore, size_t times) {
    for (size_t i = 0; semaphore != 0 && i < times; ++i) {
        QBXSignalWaitObject(semaphore);
    }
}

// Caller holds mutex_. True when a message took a slot (the message itself or
// the report that the queue is full).
bool DpmBoard::PushMessageLocked(const Message& message) {
    const size_t capacity = Capacity(messageQueues_.queue2);
    if (messages_.size() + 1 < capacity) {
        messages_.push_back(message);
        return true;
    }
    ++dropped_;
    if (messageOverrunQueued_ || messages_.size() >= capacity) return false;
    messages_.push_back(ReceiveQueueFull(statusControllerType_));
    messageOverrunQueued_ = true;
    return true;
}

// Caller holds mutex_. False when the record was dropped; `overrun` is set
// when the host must be told that the queue is full.
bool DpmBoard::PushRecordLocked(const Record& record, bool* overrun) {
    if (records_.size() < Capacity(fastQueues_.queue2)) {
        records_.push_back(record);
        return true;
    }
    ++dropped_;
    *overrun = *overrun || !recordOverrunQueued_;
    recordOverrunQueued_ = true;
    return false;
}

// Caller holds mutex_. Encodes an accepted frame in the current format and
// counts the messages and records that took a slot.
void DpmBoard::PushFrameLocked(const CanFrame& frame, Pushed* pushed) {
    if (!rules_.Accepts(frame)) return;
    const CanFrame fields = ForDpmFormats(frame);
    if (frameFormat_ == kFormatFast) {
        Record record;
        EncodeFastRecord(fields, 0, kLayoutBoth, record);
        pushed->records += PushRecordLocked(record, &pushed->overrun) ? 1 : 0;
        return;
    }
    Message message;
    if (EncodeFrameMessage(fields, kTypeFrameIn, 0, message) == kOk) {
        pushed->messages += PushMessageLocked(message) ? 1 : 0;
    } else {
        ++dropped_;   // the normal format carries no extended frames
    }
}

// Releases the semaphores for what was pushed, outside the lock.
void DpmBoard::Announce(Pushed pushed, Owed* owed) {
    uint32_t first, second;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pushed.overrun) pushed.messages += PushMessageLocked(ReceiveQueueFull(statusControllerType_)) ? 1 : 0;
        // The read that took from the controller keeps the first entry of its
        // queue for itself, unannounced.
        if (owed && *owed != Owed::kNone) {
            size_t& own = *owed == Owed::kMessage ? pushed.messages : pushed.records;
            if (own > 0) {
                --own;
                *owed = Owed::kNone;
            }
        }
        first = semaphores_.first;
        second = semaphores_.second;
    }
    Release(first, pushed.messages);
    Release(second, pushed.records);
}

void DpmBoard::Queue(const Message& message, Owed* owed) {
    Pushed pushed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pushed.messages = PushMessageLocked(message) ? 1 : 0;
    }
    Announce(pushed, owed);
}

void DpmBoard::QueueFastRecord(const Record& record) {
    Pushed pushed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pushed.records = PushRecordLocked(record, &pushed.overrun) ? 1 : 0;
    }
    Announce(pushed);
}

void DpmBoard::QueueMessage(const Message& message) { Queue(message); }
void DpmBoard::QueueRecord(const Record& record) { QueueFastRecord(record); }

// All frames go in under one lock; the semaphores are released afterwards.
void DpmBoard::PassFrames(const CanFrame* frames, size_t count, Owed* owed) {
    Pushed pushed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < count; ++i) PushFrameLocked(frames[i], &pushed);
    }
    Announce(pushed, owed);
}

void DpmBoard::InjectFrames(const std::vector<CanFrame>& frames) { PassFrames(frames.data(), frames.size()); }

bool DpmBoard::WaitForRecordRoom(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return roomChanged_.wait_for(lock, timeout, [&] {
        return records_.size() + count <= Capacity(fastQueues_.queue2) || !open_;
    });
}

// ---- state read by tests ------------------------------------------------------

#define QBX_DPM_BOARD_GETTER(Type, Name, expr) \
    Type DpmBoard::Name() const {              \
        std::lock_guard<std::mutex> lock(mutex_); \
        return expr;                           \
    }
QBX_DPM_BOARD_GETTER(bool, IsOpen, open_)
QBX_DPM_BOARD_GETTER(uint64_t, OpenCount, opens_)
QBX_DPM_BOARD_GETTER(size_t, MessagesWaiting, messages_.size())
QBX_DPM_BOARD_GETTER(size_t, RecordsWaiting, records_.size())
QBX_DPM_BOARD_GETTER(uint64_t, Dropped, dropped_)
QBX_DPM_BOARD_GETTER(uint8_t, FrameFormat, frameFormat_)
QBX_DPM_BOARD_GETTER(uint8_t, BusErrorQuota, quota_)
QBX_DPM_BOARD_GETTER(size_t, FilterRuleCount, rules_.Size())
QBX_DPM_BOARD_GETTER(QueueLengths, MessageQueues, messageQueues_)
QBX_DPM_BOARD_GETTER(QueueLengths, FastQueues, fastQueues_)
QBX_DPM_BOARD_GETTER(SemaphoreHandles, Semaphores, semaphores_)
QBX_DPM_BOARD_GETTER(std::string, NameText, nameText_)
QBX_DPM_BOARD_GETTER(int32_t, NameNumber, nameNumber_)
QBX_DPM_BOARD_GETTER(bool, NameFieldsDone, nameFieldsDone_)
#undef QBX_DPM_BOARD_GETTER

void DpmBoard::SetStatusControllerType(uint8_t type) {
    std::lock_guard<std::mutex> lock(mutex_);
    statusControllerType_ = type;
}

}  // namespace qbx::board
