// Filter rules of the driver layer: merging, the compaction pass, walking,
// deleting and the default filter mask.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/test_driver.h"

namespace qbx::test {
namespace {

using Bounds = std::pair<int32_t, int32_t>;   // lower, upper

// Each test starts with a fresh driver that has no facade, so both rule lists are empty and the
// update counter is zero. Tests add rules through Set, then read the bounds back with Listed,
// which walks one list in order. The test driver's UpdateFilterRules only counts its calls, so
// updateFilterCalls shows how often the common layer asked for the rules to be loaded. Bit 0 of
// flags picks the list: 0 for standard rules, which may merge, 1 for extended rules, which don't.
class FilterRules : public ::testing::Test {
protected:
    TestDriver driver{"trules", nullptr};

    // The argument order differs from SetFilterRule: flags come before name and action here, so
    // that most tests can leave the last two out.
    long Set(unsigned long lower, unsigned long upper, unsigned long flags = 0, const char* name = "r",
             unsigned long action = 0) {
        return driver.SetFilterRule(lower, upper, const_cast<char*>(name), action, flags);
    }
    std::vector<Bounds> Listed(unsigned long flags = 0) {
        std::vector<Bounds> bounds;
        for (CRule* rule = driver.GetFirstFilterRule(flags); rule; rule = driver.GetNextFilterRule(rule, flags)) {
            bounds.emplace_back(rule->lower, rule->upper);
        }
        return bounds;
    }
};

TEST_F(FilterRules, FirstRuleIsListed) {
    // -14 is the normal answer when a rule is added or deleted, not a failure; a null rule passed
    // to DeleteFilterRule gives -5.
    EXPECT_EQ(Set(10, 20, 0, "first", 1), -14);
    EXPECT_EQ(Listed(), (std::vector<Bounds>{{10, 20}}));
    EXPECT_EQ(driver.updateFilterCalls, 1);
    CRule* rule = driver.GetFirstFilterRule(0);
    EXPECT_STREQ(rule->name, "first");
    EXPECT_EQ(rule->action, 1u);
}

struct MergeCase {
    // Becomes part of the generated test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* title;
    std::vector<Bounds> added;
    std::vector<Bounds> expected;
};

class FilterRuleMerging : public FilterRules, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(FilterRuleMerging, GivesTheExpectedList) {
    for (const Bounds& bounds : GetParam().added) {
        EXPECT_EQ(Set(static_cast<unsigned long>(bounds.first), static_cast<unsigned long>(bounds.second)), -14);
    }
    EXPECT_EQ(Listed(), GetParam().expected);
    // Rules are loaded once per added rule, even when it merges: overlap_widens lists one rule
    // after two updates.
    EXPECT_EQ(driver.updateFilterCalls, static_cast<int>(GetParam().added.size()));
}

// The result depends on the order of adding. In widened_rule_takes_later_one, (35, 55) first
// widens (30, 40) to (30, 55), then the compaction pass takes in (50, 60), giving (30, 60). A
// shared end point is no overlap, so (10, 20) and (20, 30) stay two rules.
INSTANTIATE_TEST_SUITE_P(
    Examples, FilterRuleMerging,
    ::testing::Values(
        MergeCase{"overlap_widens", {{10, 20}, {15, 30}}, {{10, 30}}},
        MergeCase{"same_lower_stays_apart", {{10, 20}, {10, 30}}, {{10, 20}, {10, 30}}},
        MergeCase{"compaction_merges_later_rule", {{10, 20}, {10, 30}, {5, 20}}, {{5, 30}}},
        MergeCase{"new_rule_inside_listed_one", {{10, 30}, {10, 20}}, {{10, 30}}},
        MergeCase{"touching_ranges_stay_apart", {{10, 20}, {20, 30}}, {{10, 20}, {20, 30}}},
        MergeCase{"equal_bounds_merge", {{10, 20}, {10, 20}}, {{10, 20}}},
        MergeCase{"contained_rule", {{0, 100}, {10, 20}}, {{0, 100}}},
        MergeCase{"covering_rule", {{10, 20}, {0, 100}}, {{0, 100}}},
        MergeCase{"disjoint", {{10, 20}, {30, 40}, {50, 60}}, {{10, 20}, {30, 40}, {50, 60}}},
        MergeCase{"widened_rule_takes_later_one", {{10, 20}, {30, 40}, {50, 60}, {35, 55}}, {{10, 20}, {30, 60}}},
        // (1, 15) widens (0, 5) to (0, 15); the pass merges only the first later
        // rule into it, so (14, 16) stays although it overlaps.
        MergeCase{"one_merge_per_rule", {{0, 5}, {10, 12}, {14, 16}, {1, 15}}, {{0, 15}, {14, 16}}},
        MergeCase{"bridge", {{10, 20}, {30, 40}, {15, 35}}, {{10, 40}}},
        MergeCase{"bridge_end", {{10, 20}, {30, 40}, {15, 35}, {50, 60}}, {{10, 40}, {50, 60}}}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.title); });

TEST_F(FilterRules, BoundsCompareAsSigned32Bit) {
    // Read as unsigned, this lower bound would be 4294967280, far above the upper bound 5.
    Set(0xFFFFFFF0ul, 5);   // (-16, 5)
    Set(0, 3);              // inside it only when compared as signed numbers
    EXPECT_EQ(Listed(), (std::vector<Bounds>{{-16, 5}}));
}

TEST_F(FilterRules, ArgumentsKeepTheirLow32Bits) {
    // unsigned long is wider than the 32-bit fields on some hosts.
    const auto high = static_cast<unsigned long>(0xABCD00000000ull);   // 0 where it is 32 bits wide
    Set(high | 30, high | 40, 0, "r", high | 1);
    Set(static_cast<unsigned long>(-50L), static_cast<unsigned long>(-40L));
    // The negative rule stays second, which shows that the list keeps the order of adding and
    // isn't sorted by bounds.
    EXPECT_EQ(Listed(), (std::vector<Bounds>{{30, 40}, {-50, -40}}));
    EXPECT_EQ(driver.GetFirstFilterRule(0)->action, 1u);
}

TEST_F(FilterRules, MergedRuleKeepsItsOwnNameAndAction) {
    Set(10, 20, 0, "kept", 1);
    // Overlaps (10, 20), so only the bounds of the new rule survive; its name and its action 0 are
    // dropped.
    Set(15, 30, 0, "gone", 0);
    CRule* rule = driver.GetFirstFilterRule(0);
    EXPECT_STREQ(rule->name, "kept");
    EXPECT_EQ(rule->action, 1u);
}

TEST_F(FilterRules, ExtendedRulesAreOnlyAppended) {
    Set(10, 20, 1);
    Set(10, 20, 1);
    Set(15, 30, 0x3);   // other bits are ignored
    // In the standard list the same three calls would leave the single rule (10, 30).
    EXPECT_EQ(Listed(1), (std::vector<Bounds>{{10, 20}, {10, 20}, {15, 30}}));
    EXPECT_TRUE(Listed(0).empty());
    EXPECT_EQ(driver.updateFilterCalls, 3);
}

TEST_F(FilterRules, LongNameIsCut) {
    const std::string name(1500, 'n');
    Set(1, 2, 0, name.c_str());
    // Building the string reads up to the terminator, so this also checks that the cut name is
    // terminated after 999 characters.
    EXPECT_EQ(std::string(driver.GetFirstFilterRule(0)->name), name.substr(0, 999));
}

TEST_F(FilterRules, NullNameGivesEmptyName) {
    driver.SetFilterRule(1, 2, nullptr, 0, 0);
    EXPECT_STREQ(driver.GetFirstFilterRule(0)->name, "");
}

TEST_F(FilterRules, GetNextOfUnlistedOrLastRule) {
    Set(1, 2);
    Set(5, 6);
    CRule stranger;
    EXPECT_EQ(driver.GetNextFilterRule(&stranger, 0), nullptr);
    EXPECT_EQ(driver.GetNextFilterRule(nullptr, 0), nullptr);
    CRule* last = driver.GetNextFilterRule(driver.GetFirstFilterRule(0), 0);
    // Must stop the test here: GetNextFilterRule answers null for a null rule too, so the checks
    // below would pass without testing anything.
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(driver.GetNextFilterRule(last, 0), nullptr);
    EXPECT_EQ(driver.GetNextFilterRule(last, 1), nullptr) << "not in the extended list";
    EXPECT_EQ(driver.GetFirstFilterRule(1), nullptr);
}

TEST_F(FilterRules, DeleteByBoundsDestroysTheListedRule) {
    Set(10, 20);
    Set(30, 40);
    // Serves only as a search key on the stack; the driver must remove its own rule with these
    // bounds and never delete this one.
    CRule bounds;
    bounds.lower = 30;
    bounds.upper = 40;
    EXPECT_EQ(driver.DeleteFilterRule(&bounds, 0), -14);
    EXPECT_EQ(Listed(), (std::vector<Bounds>{{10, 20}}));
    EXPECT_EQ(bounds.lower, 30) << "the caller's rule is untouched";
    EXPECT_EQ(driver.updateFilterCalls, 2) << "deleting loads nothing";
}

TEST_F(FilterRules, DeleteOfListedRuleHandsItToTheCaller) {
    Set(10, 20);
    CRule* listed = driver.GetFirstFilterRule(0);
    EXPECT_EQ(driver.DeleteFilterRule(listed, 0), -14);
    EXPECT_TRUE(Listed().empty());
    EXPECT_EQ(listed->upper, 20);   // still alive: the caller owns it now
    // Once unlinked, the rule is out of reach of the driver's destructor, so leaving this out
    // would leak it.
    delete listed;
}

TEST_F(FilterRules, DeleteOfUnlistedBoundsChangesNothing) {
    Set(10, 20);
    CRule bounds;
    bounds.lower = 10;
    // One bound differs by 1: a match needs both bounds equal, and the lower one alone isn't
    // enough.
    bounds.upper = 21;
    EXPECT_EQ(driver.DeleteFilterRule(&bounds, 0), -14);
    EXPECT_EQ(driver.DeleteFilterRule(&bounds, 1), -14);
    EXPECT_EQ(Listed(), (std::vector<Bounds>{{10, 20}}));
    EXPECT_EQ(driver.DeleteFilterRule(nullptr, 0), -5);
}

TEST_F(FilterRules, DeleteRemovesFirstMatchOfTheSelectedList) {
    Set(10, 20, 1);
    Set(10, 20, 1);
    Set(10, 20, 0);
    CRule bounds;
    bounds.lower = 10;
    bounds.upper = 20;
    EXPECT_EQ(driver.DeleteFilterRule(&bounds, 1), -14);
    // One of the two equal extended rules goes per call, and the standard rule with the same
    // bounds is left alone.
    EXPECT_EQ(Listed(1).size(), 1u);
    EXPECT_EQ(Listed(0).size(), 1u);
}

TEST_F(FilterRules, DeleteOfListedDuplicateRemovesThatVeryRule) {
    Set(10, 20, 1, "a");
    Set(10, 20, 1, "b");
    CRule* first = driver.GetFirstFilterRule(1);
    CRule* second = driver.GetNextFilterRule(first, 1);
    ASSERT_NE(second, nullptr);
    // Both rules have equal bounds, so a search by bounds alone would take "a"; passing the listed
    // object itself must remove "b".
    EXPECT_EQ(driver.DeleteFilterRule(second, 1), -14);
    ASSERT_EQ(driver.GetFirstFilterRule(1), first) << "the other duplicate stays listed";
    ASSERT_EQ(driver.GetNextFilterRule(first, 1), nullptr);
    EXPECT_STREQ(first->name, "a");
    EXPECT_STREQ(second->name, "b");
    delete second;   // the caller owns it now
}

TEST_F(FilterRules, DefaultMaskSetsStandardActions) {
    Set(10, 20, 0, "s", 5);
    Set(30, 40, 1, "e", 5);
    // Of the masks tried, only 1 gives action 0, while 0 and 2 give 1. The last row repeats mask 1
    // to show that the action can go back from 1 to 0.
    struct Row {
        unsigned char mask;
        uint32_t action;
    } rows[] = {{1, 0}, {0, 1}, {2, 1}, {1, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(driver.SetDefaultFilterMask(row.mask), 0);
        EXPECT_EQ(driver.GetDefaultFilterMask(), row.mask);
        EXPECT_EQ(driver.info.defaultFilterMask, row.mask);
        EXPECT_EQ(driver.GetFirstFilterRule(0)->action, row.action) << int(row.mask);
        EXPECT_EQ(driver.GetFirstFilterRule(1)->action, 5u) << "extended rules keep theirs";
    }
    // Two added rules plus four mask changes, each of which loads the rules once.
    EXPECT_EQ(driver.updateFilterCalls, 2 + 4);
}

TEST(FilterRulesLifetime, DriverDestroysListedRules) {
    // Leak-checked under the address sanitizer.
    TestDriver* driver = new TestDriver("trules_life", nullptr);
    // i & 1 puts ten rules in each list. The ranges leave gaps, such as 20 to 25 and then 40 to 45
    // in the standard list, so none merge and all twenty are left for the destructor.
    for (unsigned long i = 0; i < 20; ++i) driver->SetFilterRule(i * 10, i * 10 + 5, nullptr, 0, i & 1);
    delete driver;
}

}  // namespace
}  // namespace qbx::test
