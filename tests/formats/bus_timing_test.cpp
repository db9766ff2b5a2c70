// The bus timing register fields and the bit time they give.
#include <gtest/gtest.h>

#include <qbxl2/bus_timing.h>

#include "core/bit_timing.h"
#include "formats/bus_timing.h"

namespace qbx::chip {
namespace {

// Checks that a 16-bit timing macro splits into two register bytes, joins again unchanged, and
// yields the expected fields and bit time. The tables of both controllers are then held against
// their nominal rates.
struct FieldRow {
    uint16_t macro;
    uint32_t prescaler, tseg1, tseg2, sjw;
    bool sam;
    uint32_t bitNs;
};

TEST(BusTiming, FieldsOfMacros) {
    const FieldRow rows[] = {
        {0x1C00, 1, 13, 2, 1, false, 2000},     // 500 kbit/s
        {0x1C03, 4, 13, 2, 1, false, 8000},     // 125 kbit/s
        {0xBAC7, 8, 11, 4, 4, true, 16000},     // 62.5 kbit/s, triple sampling
        {0x7FDF, 32, 16, 8, 4, false, 100000},  // 10 kbit/s (SJA1000)
        {0x2300, 1, 4, 3, 1, false, 1000},      // 1000 kbit/s (SJA1000)
        {0x1400, 1, 5, 2, 1, false, 1000},      // 1000 kbit/s (82527)
    };
    for (const FieldRow& row : rows) {
        SCOPED_TRACE(row.macro);
        // The low byte is btr0, the high byte btr1: 0xBAC7 gives 0xC7 and 0xBA.
        const uint8_t btr0 = Btr0(row.macro), btr1 = Btr1(row.macro);
        EXPECT_EQ(MacroOf(btr0, btr1), row.macro);
        EXPECT_EQ(Prescaler(btr0), row.prescaler);
        EXPECT_EQ(Tseg1(btr1), row.tseg1);
        EXPECT_EQ(Tseg2(btr1), row.tseg2);
        EXPECT_EQ(((btr0 & QBX_BTR0_SJW_MASK) >> QBX_BTR0_SJW_SHIFT) + 1u, row.sjw);
        EXPECT_EQ((btr1 & QBX_BTR1_SAM) != 0, row.sam);
        // For 0x1C00 this is 1 * (1 + 13 + 2) = 16 units, which take 2000 ns, so a unit lasts 125
        // ns.
        EXPECT_EQ(BitTimeUnits(btr0, btr1), row.prescaler * (1 + row.tseg1 + row.tseg2));
        EXPECT_EQ(BitTimeNs(row.macro), row.bitNs);
    }
}

// Plain division for 62 would give 16129 ns, hence its special case.
TEST(BusTiming, EveryTableMacroGivesItsNominalRate) {
    // 62 stands for 62.5 kbit/s.
    auto nominalNs = [](uint16_t kbits) { return kbits == 62 ? 16000u : 1000000u / kbits; };
    for (const BitTimingEntry& e : kSja1000BitTiming) EXPECT_EQ(BitTimeNs(e.macro), nominalNs(e.kbits));
    for (const BitTimingEntry& e : kI82527BitTiming) EXPECT_EQ(BitTimeNs(e.macro), nominalNs(e.kbits));
}

// Zero is treated as "no macro", although its fields would give 1 * (1 + 1 + 1) units.
TEST(BusTiming, MacroZeroHasNoBitTime) {
    EXPECT_EQ(BitTimeNs(0), 0u);
    EXPECT_EQ(BitTimeUnits(0, 0), 3u);   // the registers themselves never give 0
}

}  // namespace
}  // namespace qbx::chip
