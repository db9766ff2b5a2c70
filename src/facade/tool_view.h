#ifndef QBX_FACADE_TOOL_VIEW_H
#define QBX_FACADE_TOOL_VIEW_H

// What the qbx tool reads of the library beyond the public headers, in one
// place: the table of driver kinds (which kind a name chooses and what the tool
// says about it), the bit-rate table of a kind's controller, a bit-rate
// macro's bit time, the library's local-time conversion, and the configuration
// store with its .reg reader (`qbx config check` reads files as the library
// does).

#include <cstdint>
#include <vector>

#include "facade/driver_kinds.h"
#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace qbx::view {

// The nominal rates in kbit/s of the chip's bit-rate table, in table order
// (62 stands for 62.5); empty for Chip::kNone.
std::vector<uint16_t> BitRates(Chip chip);

// The bit time in nanoseconds of a bit-rate macro (0 when it has none).
uint32_t BitTimeNs(uint16_t macro);

struct CalendarTime {
    int year, month, day, hour, minute, second;
};
// The local time of `seconds` since the epoch (the library's thread-safe
// conversion, which the drivers use on their threads); false when it fails.
bool LocalTimeOf(int64_t seconds, CalendarTime* out);

}  // namespace qbx::view

#endif
