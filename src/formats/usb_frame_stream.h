#ifndef QBX_FORMATS_USB_FRAME_STREAM_H
#define QBX_FORMATS_USB_FRAME_STREAM_H

// Both ends of the USB adapter's link: records cut to frames, and the stream
// cut back into frames with the resync rule of usb_frame_layout.h. The driver
// and the emulated adapter use the same assembler.

#include <array>
#include <cstddef>
#include <cstdint>

#include "formats/usb_frame_layout.h"

namespace qbx::usb {

using Frame = std::array<uint8_t, kFrameSize>;

// The resync frame (thirty 0xFF bytes).
void FillResyncFrame(uint8_t* frame);
bool IsResyncFrame(const uint8_t* frame);
// A 32-byte record from a frame: its 30 bytes, then bytes 30 and 31 as 0.
void RecordFromFrame(const uint8_t* frame, uint8_t* record);

// Cuts a byte stream into frames. Bytes are taken in order; every 30 bytes
// make a frame, except that after a run of thirty or more 0xFF bytes the next
// other byte begins a new frame (the 0xFF bytes before it are no frame). A
// resync frame is never delivered. Not thread-safe.
class FrameAssembler {
public:
    // Calls sink(const uint8_t* frame) for each whole frame, and sink(nullptr)
    // where a run of thirty 0xFF bytes completes (a resync); a sink returning
    // false stops at once. Returns the bytes taken (all unless stopped).
    template <typename Sink>
    size_t Feed(const uint8_t* bytes, size_t count, Sink&& sink) {
        for (size_t i = 0; i < count; ++i) {
            const Event event = Take(bytes[i]);
            if (event == Event::kNone) continue;
            const uint8_t* frame = event == Event::kFrame ? frame_.data() : nullptr;
            if (!sink(frame)) return i + 1;
        }
        return count;
    }
    // Bytes of an incomplete frame held.
    size_t Held() const { return filled_; }
    void Clear();

private:
    enum class Event { kNone, kFrame, kResync };
    // Adds one byte: a frame completed, a resync completed, or neither.
    Event Take(uint8_t byte);

    Frame frame_{};
    size_t filled_ = 0;
    size_t resyncRun_ = 0;   // 0xFF bytes in a row, up to kResyncRun
};

}  // namespace qbx::usb

#endif
