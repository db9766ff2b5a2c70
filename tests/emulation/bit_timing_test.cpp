#include <gtest/gtest.h>

#include "can_controller.h"

namespace qbx::emu {
namespace {

struct TimingRow {
    uint16_t macro;
    uint32_t bitRate;
    unsigned prescaler;
    unsigned quanta;
};

// The SJA1000 macros of the driver's table: (BRP + 1) x 125 ns per quantum.
const TimingRow kRows[] = {
    {0x7FDF, 10000, 32, 25},  {0x7FCF, 20000, 16, 25}, {0x34CF, 50000, 16, 10},
    {0xBAC7, 62500, 8, 16},   {0x34C7, 100000, 8, 10}, {0x1C03, 125000, 4, 16},
    {0x1C01, 250000, 2, 16},  {0x1C00, 500000, 1, 16}, {0x2500, 800000, 1, 10},
    {0x2300, 1000000, 1, 8},
};

class BitTimingTable : public ::testing::TestWithParam<TimingRow> {};

TEST_P(BitTimingTable, RateFollowsFromTheRegisters) {
    const TimingRow& row = GetParam();
    BitTiming t = BitTiming::FromMacro(row.macro);
    EXPECT_EQ(t.btr0, row.macro & 0xFF);
    EXPECT_EQ(t.btr1, row.macro >> 8);
    EXPECT_EQ(t.Macro(), row.macro);
    EXPECT_EQ(t.Prescaler(), row.prescaler);
    EXPECT_EQ(t.QuantaPerBit(), row.quanta);
    EXPECT_EQ(t.BitTicks(), row.prescaler * row.quanta);
    EXPECT_EQ(t.BitRate(), row.bitRate);
}

INSTANTIATE_TEST_SUITE_P(Sja1000Macros, BitTimingTable, ::testing::ValuesIn(kRows));

TEST(BitTiming, FieldsOfBothRegisters) {
    // BTR0 0xC7: SJW bits ignored, BRP 7; BTR1 0xBA: SAM, TSEG2-1 = 3, TSEG1-1 = 10.
    BitTiming t{0xC7, 0xBA};
    EXPECT_EQ(t.Prescaler(), 8u);
    EXPECT_EQ(t.Tseg1(), 11u);
    EXPECT_EQ(t.Tseg2(), 4u);
}

TEST(BitTiming, SameRateFromOtherRegistersMeetsOnTheBus) {
    // 500 kbit/s as 1 x 16 quanta and as 2 x 8 quanta.
    EXPECT_EQ(BitTiming::FromMacro(0x1C00).BitTicks(), BitTiming::FromMacro(0x2301).BitTicks());
    EXPECT_NE(BitTiming::FromMacro(0x1C00).BitTicks(), BitTiming::FromMacro(0x1C01).BitTicks());
}

TEST(BitTiming, ZeroRegistersGiveAUsableTiming) {
    BitTiming t{};
    EXPECT_EQ(t.BitTicks(), 3u);
    EXPECT_GT(t.BitRate(), 0u);
}

}  // namespace
}  // namespace qbx::emu
