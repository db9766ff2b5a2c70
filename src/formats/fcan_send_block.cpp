// The FullCAN send block codec.
#include "formats/fcan_send_block.h"

#include <algorithm>

#include <qbxl2/result_codes.h>

#include "formats/byte_order.h"

namespace qbx::fcan {

long EncodeSendBlock(const CanFrame& fields, Block block) {
    if (fields.dlc > kMaxData) return QBX_E_INVALID_VALUE;
    std::fill(block.begin(), block.end(), uint8_t{0});
    StoreLE32(block.data() + kOffId, fields.id);
    block[kOffLen] = fields.dlc;
    block[kOffMarker] = kMarkerValue;
    std::copy_n(fields.data, fields.dlc, block.begin() + kOffData);
    return QBX_OK;
}

bool DecodeSendBlock(ConstBlock block, CanFrame* out) {
    if (!out || block[kOffLen] > kMaxData) return false;
    CanFrame fields;
    fields.id = LoadLE32(block.data() + kOffId);
    fields.dlc = block[kOffLen];
    std::copy_n(block.begin() + kOffData, fields.dlc, fields.data);
    *out = fields;
    return true;
}

}  // namespace qbx::fcan
