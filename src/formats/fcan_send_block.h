#ifndef QBX_FORMATS_FCAN_SEND_BLOCK_H
#define QBX_FORMATS_FCAN_SEND_BLOCK_H

// Pure encode and decode of the FullCAN send block (layout in
// fcan_send_block_layout.h). They know nothing of the library's classes:
// plain fields in, bytes out, and back. The block is a fixed-size span, so no
// access can leave it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "formats/fcan_send_block_layout.h"

namespace qbx::fcan {

using Block = std::span<uint8_t, kBlockSize>;
using ConstBlock = std::span<const uint8_t, kBlockSize>;

// The frame as the block carries it: identifier, length and data, nothing else.
struct SendFields {
    uint32_t id = 0;
    uint16_t len = 0;             // 0..8
    uint8_t data[kMaxData] = {};  // the first len bytes count
};

// Writes the whole block: identifier, length, the fixed bytes 5 to 7, the len
// data bytes and zeros after them. Returns 0, or -16 when len is above 8, in
// which case nothing is written.
long EncodeSendBlock(const SendFields& fields, Block block);

// Reads a block back. False (and `out` untouched) when its length byte is
// above 8: no frame can carry it. The fixed bytes 5 to 7 are not checked.
bool DecodeSendBlock(ConstBlock block, SendFields* out);

}  // namespace qbx::fcan

#endif
