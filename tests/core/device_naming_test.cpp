// Device-name prefixes and the probing of numbered device names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/scripted_stand_in.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

// A name is matched by its beginning. The underscore belongs to the prefix for "dpm_", so "dpm"
// alone fails, while "mpcan_" needs no number after it.
TEST(DeviceTypeDesc, PrefixTable) {
    struct Row {
        const char* name;
        long result;
        const char* description;
    } rows[] = {
        {"dpm_0", 0, "Zelmor intelligent CAN device"},
        {"fcan_12", 0, "Zelmor FullCAN device"},
        {"vikobox3", 0, "Zelmor Vikobox CAN adapter"},
        {"mpcan_12", 0, "Zelmor PCAN compatible device"},
        {"mpcan_", 0, "Zelmor PCAN compatible device"},
        {"xyz", -10, "untouched"},
        {"dpm", -10, "untouched"},
        {"", -10, "untouched"},
    };
    for (const Row& row : rows) {
        // The buffer is filled anew for every row, so the failing rows prove that a -10 leaves the
        // caller's text as it was.
        char description[64] = "untouched";
        EXPECT_EQ(CZelmorCANDevice::GetDeviceTypeDesc(row.name, description), row.result) << row.name;
        EXPECT_STREQ(description, row.description) << row.name;
    }
    // A null description is allowed and asks for the result code alone; a null name is treated
    // like an unknown prefix.
    EXPECT_EQ(CZelmorCANDevice::GetDeviceTypeDesc("fcan_0", nullptr), 0);
    EXPECT_EQ(CZelmorCANDevice::GetDeviceTypeDesc(nullptr, nullptr), -10);
}

// Two openable boards, 0 and 1, given by the first digit after the prefix. The list has more
// entries than most tests pass as count, which leaves room for guard entries behind the limit.
// Zeroing it matters because an empty name marks a free entry.
class DeviceNames : public ::testing::Test {
protected:
    ScriptedStandIn board0{"mpcan_00"};
    ScriptedStandIn board1{"mpcan_13"};
    __devNameStringsWithDesc list[8];
    void SetUp() override {
        ASSERT_TRUE(board0.Registered());
        ASSERT_TRUE(board1.Registered());
        std::memset(list, 0, sizeof list);
    }
};

TEST_F(DeviceNames, FillsFreeEntriesInOrder) {
    std::strcpy(list[0].name, "taken");
    std::strcpy(list[4].name, "guard");
    // The count of 4 covers the taken entry as well. Entry 0 is skipped, the two boards go to
    // entries 1 and 2, and the result 2 counts only the names added.
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 4), 2);
    EXPECT_STREQ(list[0].name, "taken");
    EXPECT_STREQ(list[1].name, "mpcan_00");
    EXPECT_STREQ(list[1].description, "Zelmor PCAN compatible device");
    EXPECT_STREQ(list[2].name, "mpcan_13");
    EXPECT_STREQ(list[3].name, "");
    EXPECT_STREQ(list[4].name, "guard");
    EXPECT_EQ(board0.Opens(), 1);
    EXPECT_EQ(board0.Closes(), 1) << "closed at once";
}

// The count limits the board numbers tried as well as the entries written, so a count of 1 reaches
// board 0 only, even though board 1 is present.
TEST_F(DeviceNames, BoardsAreProbedOnlyBelowCount) {
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 1), 1);
    EXPECT_STREQ(list[0].name, "mpcan_00");
    EXPECT_EQ(board1.Opens(), 0) << "board 1 is not below count 1";
}

TEST_F(DeviceNames, NeverWritesBeyondCount) {
    std::strcpy(list[0].name, "taken");
    std::strcpy(list[2].name, "guard");
    std::memset(list[2].description, 'g', sizeof list[2].description - 1);
    // Both boards are below count 2, but entry 0 is taken, so the first name found fills the list
    // and ends the probing.
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 2), 1);
    EXPECT_STREQ(list[1].name, "mpcan_00");
    EXPECT_STREQ(list[2].name, "guard");
    EXPECT_EQ(board1.Opens(), 0) << "probing stops when the list is full";
    // With no free entry left, a repeated call adds nothing and reports 0.
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 2), 0);
}

TEST_F(DeviceNames, DeviceInUseIsNotListed) {
    QBXHandle handle = 0;
    // Opening is exclusive, so the probe of this board fails while the handle is held. The listing
    // skips it and goes on to board 1.
    ASSERT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>("mpcan_00"), &handle), 0);
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 8), 1);
    EXPECT_STREQ(list[0].name, "mpcan_13");
    CCANWin32Device::DeviceClose(handle);
}

TEST(DeviceNamesUnknownPrefix, DescriptionSaysUnknown) {
    ScriptedStandIn device("tname_31");
    __devNameStringsWithDesc list[4] = {};
    // The type lookup fails for this prefix, yet the device is still listed, with a fallback text.
    // Board 3 is the highest one that a count of 4 reaches.
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("tname_", list, 4), 1);
    EXPECT_STREQ(list[0].name, "tname_31");
    EXPECT_STREQ(list[0].description, "unkown device type");
}

// Bad arguments give 0 rather than a negative code, so a caller cannot tell them from a search
// that found nothing.
TEST(DeviceNamesBadInput, GivesZero) {
    __devNameStringsWithDesc list[2] = {};
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", nullptr, 2), 0);
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames("mpcan_", list, 0), 0);
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames(nullptr, list, 2), 0);
    const std::string longPrefix(70, 'p');
    EXPECT_EQ(CZelmorCANDevice::GetDeviceNames(longPrefix.c_str(), list, 2), 0);
    EXPECT_STREQ(list[0].name, "");
}

}  // namespace
}  // namespace qbx::test
