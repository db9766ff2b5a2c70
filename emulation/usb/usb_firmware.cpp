/*
 * One thread moves bytes both ways between the pseudo-terminal and the board. Each round of Run
 * waits, feeds input through ReadInput to OnFrame, collects the board's records in PumpBoard and
 * writes with Flush. Replies, records and raw test bytes meet in output_, which keeps their order.
 * Settings, counters and output_ are shared with the calling threads under mutex_, and a Wake on
 * the pseudo-terminal ends the wait when something should be seen at once.
 */
#include "usb/usb_firmware.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "can_controller.h"
#include "formats/usb_frame_stream.h"
#include "installed/record_channel.h"

namespace qbx::emu {

namespace {

// The longest idle wait of a round, and the pause in ReadInput while reading is stopped.
constexpr int kIdleWaitMs = 50;
constexpr size_t kReadChunk = 4096;
// The board's records are taken only while less than this waits to go out,
// so a driver that does not read leaves them queued on the board.
constexpr size_t kOutputHighWater = 16 * 1024;
// The board's signal only ends the wait; the records are fetched by PumpBoard on the firmware
// thread. No firmware lock is taken here.
bool WakeFirmware(void* context, QBXHandle) {
    static_cast<PtyPair*>(context)->Wake();
    return true;
}

// The frame whose tail a stream started in the middle of a frame begins with.
usb::Frame SampleFrame() {
    // The data bytes start at offset 8, so a tail of 22 bytes begins with data byte 1. The copy
    // below leaves out the record's last two bytes, which a frame does not carry.
    const PcanRecord record = EncodeMessageRecord(CanFrame{0x123, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}}, 0);
    usb::Frame frame;
    std::copy(record.begin(), record.begin() + usb::kFrameSize, frame.begin());
    return frame;
}

// The adapter's filter rule as the board's kernel form.
void ToBoardRuleForm(uint8_t* record) {
    // The rule is decoded completely before the same record is overwritten in the other form.
    const pcan::RuleFields rule = pcan::DecodeFilterRuleCommand(pcan::RecordAt(record), pcan::RuleForm::Usb);
    pcan::BuildFilterRuleCommand(pcan::RecordAt(record), rule.lower, rule.upper, rule.action,
                                 pcan::RuleForm::Kernel);
}

}  // namespace

UsbFirmware::UsbFirmware(board::PcanBoard& board, size_t byteLogCapacity)
    : byteLogCapacity_(byteLogCapacity), board_(board) {
    // The channel is open before the thread starts, since the thread's first round may already
    // take records from it. Without a pseudo-terminal no thread runs.
    record_channel::Open(board_, &WakeFirmware, &pty_);
    if (pty_.Ok()) firmware_ = std::thread([this] { Run(); });
}

UsbFirmware::~UsbFirmware() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // Ends a wait under way so that the join is quick. The board is closed only after the join,
    // when the thread no longer uses it, and before pty_, which the hook points to, is destroyed.
    pty_.Wake();
    if (firmware_.joinable()) firmware_.join();
    board_.OnClose();
}

// ---- faults and the test side -------------------------------------------------

void UsbFirmware::StopReading() {
    // Needs no Wake, as ReadInput looks at the flag before each read; a read already past that
    // check still completes.
    std::lock_guard<std::mutex> lock(mutex_);
    reading_ = false;
}

void UsbFirmware::ResumeReading() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reading_ = true;
    }
    pty_.Wake();
}

void UsbFirmware::SetSlowReading(size_t bytes, std::chrono::milliseconds pause) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slowBytes_ = bytes;
        slowPause_ = pause;
    }
    pty_.Wake();
}

void UsbFirmware::StartStreamMidFrame(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most 29 bytes, because a whole frame would leave the stream aligned. 0 cancels a start
    // not yet used.
    midFrame_ = std::min(bytes, usb::kFrameSize - 1);
}

void UsbFirmware::SendBytes(const std::vector<uint8_t>& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Append(bytes.data(), bytes.size());
    }
    // Without this the bytes could wait for the idle time to run out.
    pty_.Wake();
}

std::vector<uint8_t> UsbFirmware::BytesReceived() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

uint64_t UsbFirmware::ByteCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return byteCount_;
}

void UsbFirmware::ClearBytesReceived() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Bytes and count are cleared together, so WaitForBytes counts from here; the frame counters
    // go on.
    log_.clear();
    byteCount_ = 0;
}

bool UsbFirmware::WaitForBytes(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return byteCount_ >= count; });
}

bool UsbFirmware::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, condition);
}

bool UsbFirmware::WaitForFramesRun(uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Resync frames do not count, as OnFrame returns before the counter.
    return changed_.wait_for(lock, timeout, [&] { return framesRun_ >= count; });
}

uint64_t UsbFirmware::FramesRun() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesRun_;
}

uint64_t UsbFirmware::FramesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return framesSent_;
}

// ---- the firmware -------------------------------------------------------------

void UsbFirmware::Run() {
    // Lives across rounds so that a frame may arrive in pieces: read 7 bytes at a time, a 30-byte
    // frame is complete at the fifth read.
    usb::FrameAssembler frames;
    uint8_t buffer[kReadChunk];
    for (;;) {
        bool writing;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) return;
            // Room is asked for only when there is output; an idle terminal nearly always has
            // room, and the loop would spin.
            writing = !output_.empty();
        }
        // Waits for input even while not reading: StopReading takes effect
        // at the read below, which asks again.
        const PtyPair::Ready ready = pty_.WaitReady(true, writing, kIdleWaitMs);
        if (ready.input) ReadInput(frames, buffer, sizeof buffer);
        PumpBoard();
        Flush();
    }
}

// Reads what the settings allow now: nothing while stopped (then waits a
// little, since the input stays readable), a few bytes and a pause when slow.
void UsbFirmware::ReadInput(usb::FrameAssembler& frames, uint8_t* buffer, size_t size) {
    size_t chunk;
    std::chrono::milliseconds pause;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With slowBytes_ 7 a read takes at most 7 bytes; with 10000 it is capped at the buffer's
        // 4096, which counts as normal reading without a pause.
        chunk = reading_ ? (slowBytes_ ? std::min(slowBytes_, size) : size) : 0;
        pause = slowPause_;
    }
    if (chunk == 0) {
        pty_.WaitReady(false, false, kIdleWaitMs);
        return;
    }
    const size_t got = pty_.Read(buffer, chunk);
    Log(buffer, got);
    frames.Feed(buffer, got, [this](const uint8_t* frame) {
        OnFrame(frame);
        return true;
    });
    // The pause holds up output too, since the same thread writes it. A Wake cuts it short.
    if (chunk < size) pty_.WaitReady(false, false, int(pause.count()));
}

void UsbFirmware::Log(const uint8_t* bytes, size_t size) {
    if (size == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        byteCount_ += size;
        if (byteLogCapacity_ > 0) {
            log_.insert(log_.end(), bytes, bytes + size);
            if (log_.size() > byteLogCapacity_) {
                // Drops the oldest bytes: with capacity 4, 3 bytes kept and 3 new ones, the first
                // 2 go. byteCount_ still counts them.
                log_.erase(log_.begin(), log_.end() - ptrdiff_t(byteLogCapacity_));
            }
        }
    }
    changed_.notify_all();
}

// One frame from the driver (null: the driver resynchronised).
void UsbFirmware::OnFrame(const uint8_t* frame) {
    if (!frame) {
        usb::Frame resync;
        usb::FillResyncFrame(resync.data());
        // A driver starting anew: what was not sent yet was meant for the
        // one before.
        std::lock_guard<std::mutex> lock(mutex_);
        // Must come before the Append, or the resync frame would be dropped as well.
        output_.clear();
        Append(resync.data(), resync.size());
        return;
    }
    uint8_t record[pcan::kRecordSize];
    usb::RecordFromFrame(frame, record);
    const bool command = record[pcan::kOffKind] == pcan::kKindCommand;
    if (command && record[pcan::kOffCommand] == pcan::kCmdFilterRule) ToBoardRuleForm(record);
    // Runs without mutex_, so the test side can use the adapter while the board works.
    const bool answered = record_channel::Run(board_, record);
    {
        // The count and the reply change under one lock: whoever sees the frame counted can rely
        // on its reply having been queued.
        std::lock_guard<std::mutex> lock(mutex_);
        ++framesRun_;
        if (answered && command && record[pcan::kOffCommand] == pcan::kCmdQuery) {
            Append(record, usb::kFrameSize);
        }
    }
    changed_.notify_all();
}

void UsbFirmware::PumpBoard() {
    uint8_t records[pcan::kMaxRecordsPerRead * pcan::kRecordSize];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked before each batch, so output_ may pass the mark by up to one batch.
            if (output_.size() >= kOutputHighWater || stop_) return;
        }
        const size_t taken = record_channel::Take(board_, records, pcan::kMaxRecordsPerRead);
        if (taken == 0) return;
        std::lock_guard<std::mutex> lock(mutex_);
        // Steps by 32-byte records but sends the first 30 bytes of each.
        for (size_t i = 0; i < taken; ++i) Append(records + i * pcan::kRecordSize, usb::kFrameSize);
        // Counted when queued for output; query replies are not included.
        framesSent_ += taken;
    }
}

void UsbFirmware::Append(const uint8_t* bytes, size_t size) {
    if (midFrame_ > 0) {
        const usb::Frame sample = SampleFrame();
        // With midFrame_ 5 this adds bytes 25 to 29 of the sample, once, ahead of whatever is
        // appended next.
        output_.insert(output_.end(), sample.end() - ptrdiff_t(midFrame_), sample.end());
        midFrame_ = 0;
    }
    output_.insert(output_.end(), bytes, bytes + size);
}

void UsbFirmware::Flush() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!output_.empty()) {
        const size_t done = pty_.Write(output_.data(), output_.size());
        // The terminal is full. The rest stays in output_, and the next round waits for room.
        if (done == 0) return;
        output_.erase(output_.begin(), output_.begin() + ptrdiff_t(done));
    }
}

}  // namespace qbx::emu
