// The demo device's software acceptance filter on cyclic frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

struct RuleRow {
    unsigned long lower;
    unsigned long upper;
    unsigned long flags;      // bit 0: extended identifiers
};

struct FilterCase {
    const char* name;
    unsigned char mask;
    std::vector<RuleRow> rules;
    std::vector<uint32_t> delivered;   // cyclic frames that must arrive
    std::vector<uint32_t> dropped;     // cyclic frames that must not
};

// Cyclic frames: standard 0x0FF, 0x100, 0x1FF, 0x200 and extended 0x150.
// Once frames (always delivered): 0x180 inside the range, 0x050 outside.
constexpr uint32_t kExtended = 0x80000000u;   // marks the extended frame in the rows
const uint32_t kCyclicIds[] = {0x0FF, 0x100, 0x1FF, 0x200, 0x150 | kExtended};

uint32_t Key(const Event& frame) { return frame.id | (frame.ext ? kExtended : 0); }

class DemoFilterTest : public ::testing::TestWithParam<FilterCase> {
protected:
    void SetUp() override {
        ClearConfig();
        SetList("demo0", "cyclic", 2);
        for (int i = 0; i < 5; ++i) {
            SetFrame("demo0", "cyclic", i, kCyclicIds[i] & ~kExtended, 0, kCyclicIds[i] & kExtended ? 1 : 0);
        }
        SetList("demo0", "once", 0);
        SetFrame("demo0", "once", 0, 0x180);
        SetFrame("demo0", "once", 1, 0x050);
    }
};

TEST_P(DemoFilterTest, FirstMatchingRuleAndMaskDecide) {
    const FilterCase& row = GetParam();
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    for (const RuleRow& rule : row.rules) {
        device.SetFilterRule(rule.lower, rule.upper, const_cast<char*>("rule"), 0, rule.flags);
    }
    device.SetDefaultFilterMask(row.mask);
    device.BusOn(500, 0);
    const uint32_t sentinel = row.delivered.front();
    ASSERT_TRUE(device.Log().WaitUntil([&](const std::vector<Event>& events) {
        return std::count_if(events.begin(), events.end(), [&](const Event& e) {
                   return Key(e) == sentinel;
               }) >= 4;   // the once frames are in by then, and three cycles have passed
    }));
    auto frames = Frames(device.Log().Snapshot());
    auto seen = [&](uint32_t key) {
        return std::count_if(frames.begin(), frames.end(), [&](const Event& e) { return Key(e) == key; });
    };
    for (uint32_t key : row.delivered) EXPECT_GE(seen(key), 3) << std::hex << key;
    for (uint32_t key : row.dropped) EXPECT_EQ(seen(key), 0) << std::hex << key;
    EXPECT_EQ(seen(0x180), 1);
    EXPECT_EQ(seen(0x050), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DemoFilterTest,
    ::testing::Values(
        FilterCase{"MaskOneDropsTheRange", 1, {{0x100, 0x200, 0}},
                   {0x0FF, 0x200, 0x150 | kExtended}, {0x100, 0x1FF}},
        FilterCase{"OtherMaskPassesOnlyTheRange", 0, {{0x100, 0x200, 0}},
                   {0x100, 0x1FF}, {0x0FF, 0x200, 0x150 | kExtended}},
        FilterCase{"NoRulesMaskOnePassesAll", 1, {},
                   {0x0FF, 0x100, 0x1FF, 0x200, 0x150 | kExtended}, {}},
        // Bounds compare as unsigned 32-bit numbers: 0xFFFFFFFF is the largest.
        FilterCase{"ExtendedRulesApplyToExtendedFrames", 1, {{0, 0xFFFFFFFFul, 1}},
                   {0x0FF, 0x100, 0x1FF, 0x200}, {0x150 | kExtended}},
        FilterCase{"ExtendedRulesPassOnlyTheirRange", 2, {{0x150, 0x151, 1}},
                   {0x150 | kExtended}, {0x0FF, 0x100, 0x1FF, 0x200}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo_test
