// The autobaud candidate list and the start and stop of a detection run.
#include <gtest/gtest.h>

#include <vector>

#include "core/test_driver.h"

namespace qbx::test {
namespace {

// Walks the driver's list from head to null. The pointers are borrowed: the driver still owns the
// items, and deleting them leaves this vector dangling.
std::vector<CAutoBaudItem*> Items(TestDriver& driver) {
    std::vector<CAutoBaudItem*> items;
    for (CQBXObject* item = driver.GetAutoBaudHeadItem(); item; item = driver.GetAutoBaudNextItem(item)) {
        items.push_back(static_cast<CAutoBaudItem*>(item));
    }
    return items;
}

// Only adding and deleting items need the capability; starting a run does not. A run sets
// autoDetectionRunning, and while it is set a second start of either kind answers -26. Stopping
// clears it, and stopping again still answers 0.
TEST(AutoBaud, WithoutCapabilityNothingIsListed) {
    TestDriver driver("tautobaud", nullptr);
    EXPECT_EQ(driver.AddAutoBaudItem(500, 3, 0, 0), -11);
    EXPECT_EQ(driver.DeleteAutoBaudItems(), -11);
    EXPECT_EQ(driver.GetAutoBaudHeadItem(), nullptr);
    EXPECT_EQ(driver.RunActiveAutoDetection(), 0);
    EXPECT_EQ(driver.autoDetectionRunning, 1);
    EXPECT_EQ(driver.RunActiveAutoDetection(), -26);
    EXPECT_EQ(driver.RunPassiveAutoDetection(), -26);
    EXPECT_EQ(driver.StopAutoDetection(), 0);
    EXPECT_EQ(driver.autoDetectionRunning, 0);
    EXPECT_EQ(driver.StopAutoDetection(), 0);
    EXPECT_EQ(driver.RunPassiveAutoDetection(), 0);
}

TEST(AutoBaud, ItemsTakeTheChipMacroOrTheGivenOne) {
    TestDriver driver("tautobaud", nullptr);
    driver.info.capabilities = QBX_CAP_AUTOBAUD;
    struct Row {
        unsigned short bitRate;
        int tries;
        int tryParam;
        unsigned char isMacro;
        // The expected bitRateMacro. With isMacro 0 it follows from the rate: 500 gives 0x1C00,
        // while 300 gives 0 and is still listed. With isMacro 1 the first argument is itself the
        // macro, so 0x1234 comes back unchanged.
        uint16_t macro;
    } rows[] = {{500, 3, 7, 0, 0x1C00}, {62, 1, 0, 0, 0xBAC7}, {300, 2, 0, 0, 0}, {0x1234, 70000, -1, 1, 0x1234}};
    for (const Row& row : rows) ASSERT_EQ(driver.AddAutoBaudItem(row.bitRate, row.tries, row.tryParam, row.isMacro), 0);
    const auto items = Items(driver);
    ASSERT_EQ(items.size(), 4u);
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]->bitRate, rows[i].bitRate);
        EXPECT_EQ(items[i]->bitRateMacro, rows[i].macro);
        // The last row shows the truncation: 70000 - 65536 = 4464 for tries, and -1 becomes 65535
        // for tryParam.
        EXPECT_EQ(items[i]->tries, static_cast<uint16_t>(rows[i].tries)) << "kept as 16 bits";
        EXPECT_EQ(items[i]->tryParam, static_cast<uint16_t>(rows[i].tryParam));
        EXPECT_EQ(items[i]->status, 0);
    }
}

TEST(AutoBaud, RunResetsEveryItem) {
    TestDriver driver("tautobaud", nullptr);
    driver.info.capabilities = QBX_CAP_AUTOBAUD;
    driver.AddAutoBaudItem(125, 4, 0, 0);
    driver.AddAutoBaudItem(250, 2, 0, 0);
    // Spoils both fields first, so the checks below can pass only if the run itself restores them:
    // status to 0, and triesLeft to each item's own tries, 4 and 2.
    for (CAutoBaudItem* item : Items(driver)) {
        item->status = 3;
        item->triesLeft = 0;
    }
    ASSERT_EQ(driver.RunActiveAutoDetection(), 0);
    const auto items = Items(driver);
    EXPECT_EQ(items[0]->status, 0);
    EXPECT_EQ(items[0]->triesLeft, 4);
    EXPECT_EQ(items[1]->triesLeft, 2);
}

TEST(AutoBaud, DeleteDestroysTheItems) {
    // Leak-checked under the address sanitizer.
    TestDriver driver("tautobaud", nullptr);
    driver.info.capabilities = QBX_CAP_AUTOBAUD | 0x1;
    for (unsigned short rate : {125, 250, 500}) driver.AddAutoBaudItem(rate, 1, 0, 0);
    EXPECT_EQ(driver.DeleteAutoBaudItems(), 0);
    EXPECT_EQ(driver.GetAutoBaudHeadItem(), nullptr);
    EXPECT_EQ(driver.autoBaudItems.GetSize(), 0u);
    // Deleting from an already empty list is a success, not an error.
    EXPECT_EQ(driver.DeleteAutoBaudItems(), 0);
}

TEST(AutoBaud, NextOfUnlistedItemIsNull) {
    TestDriver driver("tautobaud", nullptr);
    driver.info.capabilities = QBX_CAP_AUTOBAUD;
    driver.AddAutoBaudItem(125, 1, 0, 0);
    // Lives on the stack and is never added, so the lookup must cope with an item outside the
    // list. The other two null results come from a null argument and from the last listed item.
    CAutoBaudItem stranger(1, 2, 3, 4);
    EXPECT_EQ(driver.GetAutoBaudNextItem(&stranger), nullptr);
    EXPECT_EQ(driver.GetAutoBaudNextItem(nullptr), nullptr);
    EXPECT_EQ(driver.GetAutoBaudNextItem(driver.GetAutoBaudHeadItem()), nullptr);
}

// Ten items with the same rate are added and none is deleted by hand, so freeing them is left to
// the driver's destructor. There is no expectation here; a leak shows only in the sanitizer's
// report.
TEST(AutoBaud, DriverDestroysListedItems) {
    TestDriver* driver = new TestDriver("tautobaud", nullptr);
    driver->info.capabilities = QBX_CAP_AUTOBAUD;
    for (int i = 0; i < 10; ++i) driver->AddAutoBaudItem(125, 1, 0, 0);
    delete driver;   // leak-checked under the address sanitizer
}

}  // namespace
}  // namespace qbx::test
