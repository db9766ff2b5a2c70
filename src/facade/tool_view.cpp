// The qbx tool's view of the library (tool_view.h).
#include "facade/tool_view.h"

#include "core/bit_timing.h"
#include "formats/bus_timing.h"
#include "platform/platform.h"

namespace qbx::view {

namespace {

template <size_t N>
std::vector<uint16_t> RatesOf(const chip::BitTimingEntry (&table)[N]) {
    std::vector<uint16_t> rates;
    for (const chip::BitTimingEntry& entry : table) rates.push_back(entry.kbits);
    return rates;
}

}  // namespace

std::vector<uint16_t> BitRates(Chip chip) {
    switch (chip) {
        case Chip::kSja1000: return RatesOf(chip::kSja1000BitTiming);
        case Chip::kI82527: return RatesOf(chip::kI82527BitTiming);
        case Chip::kNone: break;
    }
    return {};
}

uint32_t BitTimeNs(uint16_t macro) {
    return chip::BitTimeNs(macro);
}

bool LocalTimeOf(int64_t seconds, CalendarTime* out) {
    if (out == nullptr) return false;
    os::LocalTime local{};
    const bool converted = os::ToLocalTime(seconds, &local);
    *out = {local.year, local.month, local.day, local.hour, local.minute, local.second};
    return converted;
}

}  // namespace qbx::view
