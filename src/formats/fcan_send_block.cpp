// The FullCAN send block codec.
#include "formats/fcan_send_block.h"

#include <algorithm>

#include <qbxl2/result_codes.h>

#include "formats/byte_order.h"

namespace qbx::fcan {

long EncodeSendBlock(const SendFields& fields, Block block) {
    if (fields.len > kMaxData) return QBX_E_INVALID_VALUE;
    std::fill(block.begin(), block.end(), uint8_t{0});
    StoreLE32(block.data() + kOffId, fields.id);
    block[kOffLen] = uint8_t(fields.len);
    block[kOffMarker] = kMarkerValue;
    std::copy_n(fields.data, fields.len, block.begin() + kOffData);
    return QBX_OK;
}

bool DecodeSendBlock(ConstBlock block, SendFields* out) {
    if (!out || block[kOffLen] > kMaxData) return false;
    SendFields fields;
    fields.id = LoadLE32(block.data() + kOffId);
    fields.len = block[kOffLen];
    std::copy_n(block.begin() + kOffData, fields.len, fields.data);
    *out = fields;
    return true;
}

}  // namespace qbx::fcan
