#ifndef QBX_CORE_BIT_TIMING_H
#define QBX_CORE_BIT_TIMING_H

// Bit-rate macros: the two bus timing registers of the CAN controller in one
// 16-bit value, BTR0 in the low byte, BTR1 in the high byte (register fields
// and bit time in formats/bus_timing.h). The macro 0 means "no timing known".

#include <cstddef>
#include <cstdint>

#include "formats/bus_timing.h"

namespace qbx::chip {

struct BitTimingEntry {
    uint16_t kbits;     // nominal rate in kbit/s (62 stands for 62.5)
    uint16_t macro;
};

// Intel 82527.
constexpr BitTimingEntry kI82527BitTiming[] = {
    {10, 0x1CF1},  {20, 0x1CD8},  {50, 0x1CC9},  {125, 0x1C03},
    {250, 0x1C01}, {500, 0x1C00}, {800, 0x1600}, {1000, 0x1400},
};

// Philips SJA1000.
constexpr BitTimingEntry kSja1000BitTiming[] = {
    {10, 0x7FDF},  {20, 0x7FCF},  {50, 0x34CF},  {62, 0xBAC7},  {100, 0x34C7},
    {125, 0x1C03}, {250, 0x1C01}, {500, 0x1C00}, {800, 0x2500}, {1000, 0x2300},
};

// Exact-match lookups; 0 when the value is not in the table.
template <size_t N>
constexpr uint16_t MacroForRate(const BitTimingEntry (&table)[N], uint16_t kbits) {
    for (const BitTimingEntry& entry : table) {
        if (entry.kbits == kbits) return entry.macro;
    }
    return 0;
}

template <size_t N>
constexpr uint16_t RateForMacro(const BitTimingEntry (&table)[N], uint16_t macro) {
    if (macro == 0) return 0;
    for (const BitTimingEntry& entry : table) {
        if (entry.macro == macro) return entry.kbits;
    }
    return 0;
}

static_assert(MacroForRate(kSja1000BitTiming, 62) == 0xBAC7);
static_assert(RateForMacro(kI82527BitTiming, 0x1400) == 1000);

}  // namespace qbx::chip

#endif
