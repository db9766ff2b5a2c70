#ifndef QBX_CORE_BIT_TIMING_H
#define QBX_CORE_BIT_TIMING_H

// Bit-rate macros: the two bus timing registers of the CAN controller in one
// 16-bit value, BTR0 in the low byte, BTR1 in the high byte. Both chips
// (Intel 82527, Philips SJA1000) use this register layout:
//
//   BTR0:  7 6 | 5 4 3 2 1 0        BTR1:  7   | 6 5 4  | 3 2 1 0
//          SJW-1 | BRP                     SAM | TSEG2-1 | TSEG1-1
//
// One time quantum lasts (BRP + 1) x 125 ns; a bit is 1 + TSEG1 + TSEG2
// quanta. The macro 0 means "no timing known".

#include <cstddef>
#include <cstdint>

namespace qbx::chip {

// Register fields of the bit-rate macro.
constexpr uint16_t kBtr0Mask = 0x00FF;
constexpr int kBtr1Shift = 8;
constexpr uint8_t kBtr0BrpMask = 0x3F;
constexpr int kBtr0SjwShift = 6;
constexpr uint8_t kBtr1SamBit = 0x80;
constexpr int kBtr1Tseg2Shift = 4;
constexpr uint8_t kBtr1Tseg2Mask = 0x07;
constexpr uint8_t kBtr1Tseg1Mask = 0x0F;

constexpr uint8_t Btr0(uint16_t macro) { return static_cast<uint8_t>(macro & kBtr0Mask); }
constexpr uint8_t Btr1(uint16_t macro) { return static_cast<uint8_t>(macro >> kBtr1Shift); }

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

// Length of one bit in nanoseconds for a macro (0 for the macro 0).
constexpr uint32_t BitTimeNs(uint16_t macro) {
    if (macro == 0) return 0;
    const uint32_t quantumNs = ((Btr0(macro) & kBtr0BrpMask) + 1u) * 125u;
    const uint32_t tseg1 = (Btr1(macro) & kBtr1Tseg1Mask) + 1u;
    const uint32_t tseg2 = ((Btr1(macro) >> kBtr1Tseg2Shift) & kBtr1Tseg2Mask) + 1u;
    return quantumNs * (1u + tseg1 + tseg2);
}

static_assert(MacroForRate(kSja1000BitTiming, 62) == 0xBAC7);
static_assert(RateForMacro(kI82527BitTiming, 0x1400) == 1000);
static_assert(BitTimeNs(0x1C00) == 2000, "500 kbit/s");

}  // namespace qbx::chip

#endif
