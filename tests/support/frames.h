#ifndef QBX_TESTS_SUPPORT_FRAMES_H
#define QBX_TESTS_SUPPORT_FRAMES_H

// Frames on the virtual bus and 32-byte PeliCAN records, as tests write them.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "can_controller.h"
#include "formats/pcan_record_layout.h"

namespace qbx::test {

// A frame with these data bytes (at most 8 kept); the length code is the
// number of bytes unless `dlc` (>= 0) says otherwise, as for remote frames.
emu::CanFrame MakeFrame(uint32_t id, std::vector<uint8_t> data, bool ext = false,
                        bool rtr = false, int dlc = -1);

using RecordBytes = std::array<uint8_t, pcan::kRecordSize>;

// A record starting with `head` (bytes beyond the record are dropped), `fill`
// after it.
RecordBytes MakeRecord(const std::vector<uint8_t>& head, uint8_t fill = 0);
inline RecordBytes MakeRecord(std::initializer_list<uint8_t> head, uint8_t fill = 0) {
    return MakeRecord(std::vector<uint8_t>(head), fill);
}

}  // namespace qbx::test

#endif
