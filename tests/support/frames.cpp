/*
 * Builds bus frames and fixed-size records from byte lists, cutting input that is too long for
 * their arrays.
 */
#include "support/frames.h"

#include <algorithm>

namespace qbx::test {

emu::CanFrame MakeFrame(uint32_t id, std::vector<uint8_t> data, bool ext, bool rtr, int dlc) {
    emu::CanFrame frame;
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    const size_t n = std::min<size_t>(data.size(), sizeof frame.data);
    std::copy(data.begin(), data.begin() + n, frame.data);
    // A remote frame with no data and dlc 4 gets length code 4 although no byte was copied.
    frame.dlc = uint8_t(dlc >= 0 ? dlc : int(n));
    return frame;
}

RecordBytes MakeRecord(const std::vector<uint8_t>& head, uint8_t fill) {
    RecordBytes record;
    record.fill(fill);
    std::copy(head.begin(), head.begin() + std::min(head.size(), record.size()), record.begin());
    return record;
}

}  // namespace qbx::test
