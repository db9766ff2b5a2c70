/*
 * Finds 30-byte frames in a received byte stream and pads them to 32-byte records. Feed passes
 * each byte to Take, whose fill position and 0xFF run persist between calls, so a frame may arrive
 * in pieces. Clear drops both.
 */
#include "formats/usb_frame_stream.h"

#include <algorithm>
#include <cstring>

namespace qbx::usb {

void FillResyncFrame(uint8_t* frame) { std::memset(frame, kResyncByte, kFrameSize); }

bool IsResyncFrame(const uint8_t* frame) {
    return std::all_of(frame, frame + kFrameSize, [](uint8_t b) { return b == kResyncByte; });
}

void RecordFromFrame(const uint8_t* frame, uint8_t* record) {
    std::memcpy(record, frame, kFrameSize);
    std::memset(record + kFrameSize, 0, pcan::kRecordSize - kFrameSize);
}

void FrameAssembler::Clear() {
    filled_ = 0;
    resyncRun_ = 0;
}

FrameAssembler::Event FrameAssembler::Take(uint8_t byte) {
    bool resynced = false;
    if (byte == kResyncByte) {
        resynced = resyncRun_ + 1 == kResyncRun;
        // Capping the count at 30 makes a longer run report one resync only: the 31st 0xFF
        // compares 31 with 30.
        resyncRun_ = std::min(resyncRun_ + 1, kResyncRun);
    } else {
        if (resyncRun_ >= kResyncRun) filled_ = 0;   // realign: this byte begins a frame
        resyncRun_ = 0;
    }
    frame_[filled_++] = byte;
    bool complete = filled_ == kFrameSize;
    if (complete) {
        // Only the position is reset; the bytes stay in frame_ for Feed to hand to the sink before
        // the next Take.
        filled_ = 0;
        complete = !IsResyncFrame(frame_.data());
    }
    if (resynced) return Event::kResync;
    return complete ? Event::kFrame : Event::kNone;
}

}  // namespace qbx::usb
