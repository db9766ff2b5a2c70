// The guard of the driver's lists: a reader thread walking the autobaud list
// or the rule lists while the application changes them sees whole lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/list_guard.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

// The writer goes on until it has made `changes` changes and the reader has
// walked `walks` times (or a deadline passes, which the walk count shows).
bool KeepWriting(int done, const std::atomic<long>& walks, std::chrono::steady_clock::time_point deadline) {
    constexpr int kChanges = 2000;
    constexpr long kWalks = 200;
    return (done < kChanges || walks.load() < kWalks) && std::chrono::steady_clock::now() < deadline;
}

std::chrono::steady_clock::time_point Deadline() {
    return std::chrono::steady_clock::now() + std::chrono::seconds(20);
}

TEST(ListGuard, DetectionReaderSeesWholeAutoBaudLists) {
    TestDriver driver("tguard", nullptr);
    driver.info.capabilities = QBX_CAP_AUTOBAUD;
    std::atomic<bool> done{false};
    std::atomic<long> walks{0};
    std::atomic<long> badCounts{0};
    std::thread reader([&] {
        while (!done.load()) {
            int count = 0;
            ReadListed<CAutoBaudItem>(driver.autoBaudItems, [&](CAutoBaudItem* item) {
                count += item->bitRate == 500 ? 1 : 0;
            });
            // The writer adds three items between deletions: a walk sees 0 to 3.
            if (count > 3) badCounts.fetch_add(1);
            walks.fetch_add(1);
        }
    });
    const auto deadline = Deadline();
    for (int i = 0; KeepWriting(i, walks, deadline); ++i) {
        for (int j = 0; j < 3; ++j) ASSERT_EQ(driver.AddAutoBaudItem(500, 1, 0, 1), 0);
        ASSERT_EQ(driver.DeleteAutoBaudItems(), 0);
    }
    done.store(true);
    reader.join();
    EXPECT_GE(walks.load(), 200);
    EXPECT_EQ(badCounts.load(), 0);
}

TEST(ListGuard, RuleReaderNeverSeesAMergedAwayRule) {
    TestDriver driver("tguard", nullptr);
    std::atomic<bool> done{false};
    std::atomic<long> overlaps{0};
    std::atomic<long> walks{0};
    std::thread reader([&] {
        for (; !done.load(); walks.fetch_add(1)) {
            // After every change the standard list holds disjoint rules.
            std::vector<std::pair<int32_t, int32_t>> seen;
            ReadListed<CRule>(driver.filterRules[0], [&](CRule* rule) { seen.emplace_back(rule->lower, rule->upper); });
            for (size_t a = 0; a < seen.size(); ++a) {
                for (size_t b = a + 1; b < seen.size(); ++b) {
                    if (seen[a].first < seen[b].second && seen[b].first < seen[a].second) overlaps.fetch_add(1);
                }
            }
        }
    });
    const auto deadline = Deadline();
    for (int i = 0; KeepWriting(i, walks, deadline); ++i) {
        const unsigned long base = 0x100 + (i % 8) * 32;
        driver.SetFilterRule(base, base + 4, const_cast<char*>("a"), 0, 0);
        driver.SetFilterRule(base + 3, base + 10, const_cast<char*>("b"), 0, 0);
        if (i % 8 == 7) {
            while (CRule* rule = driver.GetFirstFilterRule(0)) {
                CRule probe;
                probe.lower = rule->lower;
                probe.upper = rule->upper;
                driver.DeleteFilterRule(&probe, 0);
            }
        }
    }
    done.store(true);
    reader.join();
    EXPECT_GE(walks.load(), 200);
    EXPECT_EQ(overlaps.load(), 0);
}

}  // namespace
}  // namespace qbx::test
