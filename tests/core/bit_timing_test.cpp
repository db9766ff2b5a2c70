// The chip layers: controller type and the bit-timing tables.
#include <gtest/gtest.h>

#include <vector>

#include "core/bit_timing.h"
#include "core/plain_driver.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

// The 82527 chip layer with nothing else to do.
using Test82527Driver = PlainDriver<CZelmor82527CANDevice>;

// Expected timing values for one bit rate on both chips. A zero also tells the loop below to leave
// out the reverse lookup.
struct Row {
    uint16_t kbits;
    uint16_t macro82527;   // 0: not in the table
    uint16_t macroSja1000;
};

// The rows with two zeros pin exact matching: 63 or 1001 is not rounded to the nearby 62 or 1000.
// Rate 62 exists for the SJA1000 only.
const Row kRows[] = {
    {10, 0x1CF1, 0x7FDF},  {20, 0x1CD8, 0x7FCF},  {50, 0x1CC9, 0x34CF},  {62, 0, 0xBAC7},
    {100, 0, 0x34C7},      {125, 0x1C03, 0x1C03}, {250, 0x1C01, 0x1C01}, {500, 0x1C00, 0x1C00},
    {800, 0x1600, 0x2500}, {1000, 0x1400, 0x2300}, {0, 0, 0},            {1, 0, 0},
    {63, 0, 0},            {300, 0, 0},           {1001, 0, 0},
};

TEST(BitTiming, TablesRowByRow) {
    Test82527Driver fullCan("t82527");
    TestDriver peliCan("tsja1000", nullptr);
    for (const Row& row : kRows) {
        EXPECT_EQ(fullCan.GetBitRateMacro(row.kbits), row.macro82527) << row.kbits;
        EXPECT_EQ(peliCan.GetBitRateMacro(row.kbits), row.macroSja1000) << row.kbits;
        // Zero is the answer for an unlisted rate, so it has no way back. A listed value must
        // return to its own rate, for example 10 to 0x1CF1 and back to 10.
        if (row.macro82527) {
            EXPECT_EQ(fullCan.GetBitRate(row.macro82527), row.kbits);
        }
        if (row.macroSja1000) {
            EXPECT_EQ(peliCan.GetBitRate(row.macroSja1000), row.kbits);
        }
    }
}

TEST(BitTiming, InverseKnowsOnlyItsOwnChip) {
    Test82527Driver fullCan("t82527");
    TestDriver peliCan("tsja1000", nullptr);
    EXPECT_EQ(fullCan.GetBitRate(0), 0);
    EXPECT_EQ(peliCan.GetBitRate(0), 0);
    EXPECT_EQ(fullCan.GetBitRate(0x1400), 1000);
    // A timing value has a meaning only together with its chip: 1000 kbit/s is 0x1400 on one and
    // 0x2300 on the other, and the wrong driver answers 0.
    EXPECT_EQ(peliCan.GetBitRate(0x1400), 0);
    EXPECT_EQ(peliCan.GetBitRate(0x2300), 1000);
    EXPECT_EQ(fullCan.GetBitRate(0x2300), 0);
    EXPECT_EQ(fullCan.GetBitRate(0xBAC7), 0);
    EXPECT_EQ(peliCan.GetBitRate(0xFFFF), 0);
}

TEST(BitTiming, EveryMacroGivesItsNominalRate) {
    // One quantum lasts (BRP + 1) x 125 ns; 62 stands for 62.5 kbit/s.
    auto check = [](const auto& table) {
        for (const chip::BitTimingEntry& entry : table) {
            const double nominal = entry.kbits == 62 ? 62.5 : entry.kbits;
            // A bit time in nanoseconds turns into kbit/s as 1e6 / ns. For 0x1C03 the quantum is
            // 500 ns and 16 quanta make 8000 ns, which gives 125.
            EXPECT_DOUBLE_EQ(1e6 / chip::BitTimeNs(entry.macro), nominal) << entry.kbits;
        }
    };
    check(chip::kI82527BitTiming);
    check(chip::kSja1000BitTiming);
}

TEST(ChipLayers, ControllerType) {
    Test82527Driver fullCan("t82527");
    TestDriver peliCan("tsja1000", nullptr);
    __deviceInfo info;
    ASSERT_EQ(fullCan.GetDeviceInfo(&info), 0);
    EXPECT_EQ(info.controllerType, 1);
    ASSERT_EQ(peliCan.GetDeviceInfo(&info), 0);
    EXPECT_EQ(info.controllerType, 2);
}

}  // namespace
}  // namespace qbx::test
