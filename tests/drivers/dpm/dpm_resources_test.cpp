// The memory budget of the DPM, and what Setup refuses before it opens
// anything: queues that do not fit, an extra name text that the kernel
// driver's buffer cannot carry.
#include <gtest/gtest.h>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_budget.h"
#include "drivers/dpm/dpm_test_support.h"

namespace qbx::test {
namespace {

using mavix::BudgetFields;
using mavix::MemoryBudget;

struct BudgetRow {
    const char* name;
    BudgetFields fields;
    long expected;
};

BudgetFields With(void (*change)(BudgetFields&)) {
    BudgetFields f;
    change(f);
    return f;
}

const BudgetRow kRows[] = {
    {"defaults", BudgetFields{}, 46336},
    {"queueLength1 0", With([](BudgetFields& f) { f.queueLength1 = 0; }), QBX_E_QUEUE_LENGTH},
    {"queueLength2 0", With([](BudgetFields& f) { f.queueLength2 = 0; }), QBX_E_QUEUE_LENGTH},
    {"queueLength2 129", With([](BudgetFields& f) { f.queueLength2 = 129; }), QBX_E_NO_OBJECT},
    {"queueLength4 129", With([](BudgetFields& f) { f.queueLength4 = 129; }), QBX_E_NO_OBJECT},
    {"queueLength1 128", With([](BudgetFields& f) { f.queueLength1 = 128; }), 65536 - 2304 - 170 * 256 - 4 * 256},
    // dpmLimit 0: a budget of 0x8000, so 0x8000 - 0x900 - 62 x 256 - 4 x 256.
    {"dpmLimit 0", With([](BudgetFields& f) { f.dpmLimit = 0; }), 0x8000 - 0x900 - 62 * 256 - 4 * 256},
    {"dpmLimit 0, small memory", With([](BudgetFields& f) { f.dpmLimit = 0; f.dpmSize = 0x8900; }), QBX_E_NO_OBJECT},
    {"dpmLimit 0x6000", With([](BudgetFields& f) { f.dpmLimit = 0x6000; }), 0x6000 - 0x900 - 66 * 256},
    {"dpmLimit above the memory", With([](BudgetFields& f) { f.dpmLimit = 0xF700; }), QBX_E_NO_OBJECT},
    {"dpmLimit negative", With([](BudgetFields& f) { f.dpmLimit = -5; }), QBX_E_NO_OBJECT},
    {"queues fill the memory", With([](BudgetFields& f) { f.dpmSize = 0x900 + 62 * 256; }), QBX_E_NO_OBJECT},
    {"fast queues fill the rest", With([](BudgetFields& f) { f.dpmSize = 0x900 + 62 * 256 + 4 * 256; }), QBX_E_NO_OBJECT},
    {"fast factor 3", With([](BudgetFields& f) { f.fastQueueFactor = 3; }), 46336 - 4 * 256},
    {"fast lengths round up", With([](BudgetFields& f) { f.fastQueueLength1 = 17; f.fastQueueLength2 = 1; }),
     65536 - 2304 - 62 * 256 - 3 * 256},
    {"third and fourth queues", With([](BudgetFields& f) { f.queueLength3 = 2; f.queueLength4 = 5; }),
     65536 - 2304 - 67 * 256 - 4 * 256},
};

class MavixBudget : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(MavixBudget, GivesTheBytesLeftOrTheReason) {
    EXPECT_EQ(MemoryBudget(GetParam().fields), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Rows, MavixBudget, ::testing::ValuesIn(kRows));

TEST(MavixResources, SetupWithABudgetThatFailsOpensNothing) {
    DpmBoardOnBus rig("budget");
    TestMavixDevice device(rig.name);
    device.queueLength2 = 129;
    EXPECT_EQ(device.Setup(QBX_SETUP_FAST_QUEUES), QBX_E_NO_OBJECT);
    device.queueLength2 = 40;
    device.queueLength1 = 0;
    EXPECT_EQ(device.Setup(QBX_SETUP_FAST_QUEUES), QBX_E_QUEUE_LENGTH);
    EXPECT_EQ(rig.board->OpenCount(), 0u);
    EXPECT_EQ(device.serviceThread, QBX_NO_HANDLE);
    EXPECT_EQ(device.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
}

TEST(MavixResources, NameFieldsGoToTheKernelDriverBeforeEverythingElse) {
    DpmBoardOnBus rig("fields");
    TestMavixDevice device(rig.name, "host7", -12);
    EXPECT_EQ(device.deviceType, 4);
    ASSERT_EQ(device.Setup(0), QBX_OK);
    const std::vector<uint32_t> codes = CodesLogged(*rig.board);
    ASSERT_GE(codes.size(), 3u);
    EXPECT_EQ(codes[0], dpm::kIoctlNameFields);
    EXPECT_EQ(codes[1], dpm::kIoctlNameFieldsDone);
    EXPECT_EQ(codes[2], dpm::kIoctlResetQueues);
    EXPECT_EQ(rig.board->NameText(), "host7");
    EXPECT_EQ(rig.board->NameNumber(), -12);
    EXPECT_TRUE(rig.board->NameFieldsDone());
}

TEST(MavixResources, AnExtraTextLongerThanNineteenCharactersIsRefusedBeforeOpening) {
    DpmBoardOnBus rig("longtext");
    TestMavixDevice fits(rig.name, "0123456789012345678", 1);
    EXPECT_EQ(fits.Setup(0), QBX_OK);
    EXPECT_EQ(rig.board->NameText(), "0123456789012345678");
    fits.Destroy();

    TestMavixDevice tooLong(rig.name, "01234567890123456789", 1);
    EXPECT_STREQ(tooLong.extraText, "01234567890123456789") << "the field itself keeps 63 characters";
    const uint64_t opens = rig.board->OpenCount();
    EXPECT_EQ(tooLong.Setup(0), QBX_E_EMPTY_NAME);
    EXPECT_EQ(rig.board->OpenCount(), opens) << "nothing was opened";
}

TEST(MavixResources, ConstructionDefaults) {
    const std::string text(80, 'x');
    TestMavixDevice plain("dpm_defaults");
    TestMavixDevice named("dpm_defaults", text.c_str(), 9);
    EXPECT_EQ(plain.queueLength1, 20);
    EXPECT_EQ(plain.queueLength2, 40);
    EXPECT_EQ(plain.fastQueueLength1, 32);
    EXPECT_EQ(plain.dpmSize, 0x10000);
    EXPECT_EQ(plain.dpmLimit, -1);
    EXPECT_EQ(plain.frameFormat, 1);
    EXPECT_EQ(plain.fastIdLayout, 1);
    EXPECT_EQ(plain.deviceType, 1);
    EXPECT_EQ(plain.waitCount, 3);
    EXPECT_EQ(plain.waitObjectKind, 1);
    EXPECT_EQ(plain.info.controllerType, 2);
    EXPECT_EQ(plain.info.capabilities & 0x5u, 0x5u);
    EXPECT_STREQ(plain.extraText, "");
    EXPECT_EQ(named.deviceType, 4);
    EXPECT_EQ(named.extraNumber, 9);
    EXPECT_EQ(std::string(named.extraText), text.substr(0, 63));
    CMavixDevice channel(const_cast<char*>("dpm_ch"), 0x1234, nullptr);
    EXPECT_EQ(channel.channel, 0x34);
}

TEST(MavixResources, TheFacadeCreatesTheDriverByName) {
    struct Row { const char* name; bool driver; uint16_t type; int number; const char* text; } rows[] = {
        {"dpm_00", true, 1, 0, ""},
        {"dpm_00:abc:42x", true, 4, 42, "abc"},
        {"dpm_00:abc:", true, 4, 0, "abc"},
        {"dpm_00:abc", false, 1, 0, ""},
    };
    for (const Row& row : rows) {
        CCANDevice facade(const_cast<char*>(row.name));
        EXPECT_EQ(facade.deviceType, row.type) << row.name;
        EXPECT_EQ(facade.defaultSetupFlags, 1u) << row.name;
        auto* driver = dynamic_cast<CMavixDevice*>(facade.driver);
        ASSERT_EQ(driver != nullptr, row.driver) << row.name;
        if (!driver) continue;
        EXPECT_STREQ(driver->deviceName, "dpm_00");
        EXPECT_EQ(driver->deviceType, row.type);
        EXPECT_EQ(driver->extraNumber, row.number);
        EXPECT_STREQ(driver->extraText, row.text);
    }
}

}  // namespace
}  // namespace qbx::test

namespace qbx::test {
namespace {

TEST(MavixNaming, BoardsThatAreThereAreListedAndOthersNot) {
    __devNameStringsWithDesc list[8] = {};
    const char before = CCANDevice::GetDeviceNames(list, 8, 0);
    for (char i = 0; i < before; ++i) EXPECT_NE(std::string(list[int(i)].name).rfind("dpm_", 0), 0u);

    emu::DpmBoard board("dpm_13", emu::VirtualBus::Get("naming_bus"));
    ASSERT_EQ(board.Register(), 0);
    __devNameStringsWithDesc after[8] = {};
    const char count = CCANDevice::GetDeviceNames(after, 8, 0);
    ASSERT_EQ(count, before + 1);
    EXPECT_STREQ(after[0].name, "dpm_13");
    EXPECT_STREQ(after[0].description, "Zelmor intelligent CAN device");
    EXPECT_FALSE(board.IsOpen()) << "probing closes the device at once";
}

}  // namespace
}  // namespace qbx::test
