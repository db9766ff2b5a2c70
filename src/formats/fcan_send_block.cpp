// The FullCAN send block codec.
#include "formats/fcan_send_block.h"

#include <algorithm>

#include <qbxl2/result_codes.h>

namespace qbx::fcan {

namespace {

void StoreLE32(uint8_t* p, uint32_t v) {
    for (size_t i = 0; i < kIdSize; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v = 0;
    for (size_t i = 0; i < kIdSize; ++i) v |= uint32_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

long EncodeSendBlock(const SendFields& fields, Block block) {
    if (fields.len > kMaxData) return QBX_E_INVALID_VALUE;
    // Supplies the fixed zeros at bytes 5 and 7 and the padding behind short data, none of which
    // the stores below write.
    std::fill(block.begin(), block.end(), uint8_t{0});
    StoreLE32(block.data() + kOffId, fields.id);
    block[kOffLen] = uint8_t(fields.len);
    block[kOffMarker] = kMarkerValue;
    std::copy_n(fields.data, fields.len, block.begin() + kOffData);
    return QBX_OK;
}

bool DecodeSendBlock(ConstBlock block, SendFields* out) {
    if (!out || block[kOffLen] > kMaxData) return false;
    // Decoding goes into a zeroed local, so with a length of 3, data[3] to data[7] come out as 0
    // instead of keeping what the caller's struct held before.
    SendFields fields;
    fields.id = LoadLE32(block.data() + kOffId);
    fields.len = block[kOffLen];
    std::copy_n(block.begin() + kOffData, fields.len, fields.data);
    *out = fields;
    return true;
}

}  // namespace qbx::fcan
