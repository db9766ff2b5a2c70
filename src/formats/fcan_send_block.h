#ifndef QBX_FORMATS_FCAN_SEND_BLOCK_H
#define QBX_FORMATS_FCAN_SEND_BLOCK_H

// Pure encode and decode of the FullCAN send block (layout in
// fcan_send_block_layout.h). They know nothing of the library's classes:
// plain fields in, bytes out, and back. The block is a fixed-size span, so no
// access can leave it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/can_frame.h"
#include "formats/fcan_send_block_layout.h"

namespace qbx::fcan {

using Block = std::span<uint8_t, kBlockSize>;
using ConstBlock = std::span<const uint8_t, kBlockSize>;

// The block carries a frame (the library's one CAN frame type,
// formats/can_frame.h) as identifier, length code (`dlc`) and data, nothing else.
using qbx::CanFrame;

// Writes the whole block: identifier, length, the fixed bytes 5 to 7, the dlc
// data bytes and zeros after them. Returns 0, or -16 when dlc is above 8, in
// which case nothing is written.
long EncodeSendBlock(const CanFrame& frame, Block block);

// Reads a block back: identifier, dlc and data (ext and rtr stay off). False
// (and `out` untouched) when its length byte is above 8: no frame can carry
// it. The fixed bytes 5 to 7 are not checked.
bool DecodeSendBlock(ConstBlock block, CanFrame* out);

}  // namespace qbx::fcan

#endif
