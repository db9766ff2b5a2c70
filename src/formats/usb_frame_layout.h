#ifndef QBX_FORMATS_USB_FRAME_LAYOUT_H
#define QBX_FORMATS_USB_FRAME_LAYOUT_H

// The byte stream of the USB adapter's serial link. Every PeliCAN record
// (pcan_record_layout.h) travels as its first 30 bytes, back to back with no
// other framing; bytes 30 and 31 of a record are never sent and read as 0.
//
// Resynchronisation: a frame of thirty 0xFF bytes. No record begins with 0xFF,
// so thirty 0xFF bytes in a row never occur in other traffic: the byte after
// such a run begins a frame, whatever the receiver held of a piece before.
// The driver sends the resync frame before its reset command; the adapter
// answers a resync with one of its own, so both directions realign.

#include <cstddef>
#include <cstdint>

#include "formats/pcan_record_layout.h"

namespace qbx::usb {

constexpr size_t kFrameSize = 30;
constexpr uint8_t kResyncByte = 0xFF;
constexpr size_t kResyncRun = kFrameSize;
// Frames the driver reads at most in one FT_Read.
constexpr size_t kMaxFramesPerRead = 20;
constexpr size_t kMaxReadBytes = kMaxFramesPerRead * kFrameSize;   // 600

static_assert(kFrameSize <= pcan::kRecordSize, "a frame is the head of a record");

}  // namespace qbx::usb

#endif
