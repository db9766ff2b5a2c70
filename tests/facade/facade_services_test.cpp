// Facade services: hook defaults, filter rules, detection, information,
// status, capabilities and the enumeration of devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/recording_facade.h"
#include "support/scripted_stand_in.h"
#include "core/test_driver.h"

namespace qbx::test {
namespace {

class FacadeServices : public ::testing::Test {
protected:
    RecordingFacade facade;
    // Install gives back the driver it was handed, so tests can preset its fields and read its
    // call counts behind the facade. It must come after facade, which it uses.
    TestDriver* driver = facade.Install(new TestDriver("tservices", &facade));
};

// A plain CCANDevice is used because RecordingFacade has hooks of its own. -14 means declined: the
// request is left to the driver.
TEST_F(FacadeServices, DefaultHooksDecline) {
    CCANDevice plain;
    CCANRequest frame;
    CErrRequest error;
    CCtrlRequest control(0);
    CAutoBaudRequest result(0, 2, 0);
    EXPECT_EQ(plain.OnMessage(&frame), -14);
    EXPECT_EQ(plain.OnError(&error), -14);
    EXPECT_EQ(plain.OnControl(&control), -14);
    EXPECT_EQ(plain.OnAutoBaud(&result), -14);
    EXPECT_EQ(plain.OnStatus(nullptr), -14);
}

TEST_F(FacadeServices, DefaultOnStatusDecodesIntoTheFacade) {
    CCtrlRequest* reply = new CCtrlRequest(0);
    reply->subType = 1;
    // Byte 1 holds the sr bits and byte 2 the mr bits, so 0x01 sets srBit0 and 0x80 sets mrBit7.
    // Bytes 3 to 5 become rxerr, txerr and ecc, and byte 7 the quota; the 0xEE in byte 6 must not
    // show up in it.
    const uint8_t s[8] = {2, 0x01, 0x80, 11, 12, 13, 0xEE, 0xFA};
    std::memcpy(reply->dataArea, s, sizeof s);
    // The request is handed over here and not deleted by the test, since the hook declines it.
    EXPECT_EQ(driver->DispatchRequest(reply), 0);
    EXPECT_EQ(facade.srBit0, 1);
    EXPECT_EQ(facade.mrBit7, 1);
    const uint8_t zeros[] = {facade.srBit4, facade.srBit3, facade.srBit2, facade.srBit1, facade.mrBit6,
                             facade.mrBit5, facade.mrBit4, facade.mrBit3, facade.mrBit2, facade.mrBit1,
                             facade.mrBit0};
    for (uint8_t bit : zeros) EXPECT_EQ(bit, 0);
    EXPECT_EQ(facade.rxerr, 11);
    EXPECT_EQ(facade.txerr, 12);
    EXPECT_EQ(facade.ecc, 13);
    EXPECT_EQ(facade.quota, 0xFAu);
    EXPECT_EQ(driver->driverStatusCalls, 1) << "declined, so the driver records it too";
}

TEST_F(FacadeServices, AllSrAndMrBits) {
    CStatusRequest report(0);
    report.dataArea[1] = 0x1F;
    // 0x5A is 0101 1010, read from mrBit7 down to mrBit0 as in expected. The mixed pattern would
    // show bits stored in the wrong order, which equal bits cannot.
    report.dataArea[2] = 0x5A;
    EXPECT_EQ(static_cast<CCANDevice&>(facade).OnStatus(&report), -14);
    const uint8_t sr[] = {facade.srBit4, facade.srBit3, facade.srBit2, facade.srBit1, facade.srBit0};
    for (uint8_t bit : sr) EXPECT_EQ(bit, 1);
    const uint8_t mr[] = {facade.mrBit7, facade.mrBit6, facade.mrBit5, facade.mrBit4,
                          facade.mrBit3, facade.mrBit2, facade.mrBit1, facade.mrBit0};
    const uint8_t expected[] = {0, 1, 0, 1, 1, 0, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mr[i], expected[i]) << "mrBit" << 7 - i;
}

TEST_F(FacadeServices, KeptFrameStaysValid) {
    // This is what the hook answers. With 0 the facade keeps the frame, so the driver must not
    // destroy it and the test has to delete it; with -14 the driver would still own it.
    facade.messageResult = 0;
    std::atomic<int> destroyed{0};
    unsigned char data[2] = {0xCA, 0xFE};
    Tracked<CCANRequest>* frame = new Tracked<CCANRequest>(&destroyed, 0, 0x55, 0, 2, data, 0);
    EXPECT_EQ(driver->DispatchRequest(frame), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(frame->dataArea[1], 0xFE);
    delete frame;
}

TEST_F(FacadeServices, FilterRulesForward) {
    EXPECT_EQ(facade.SetFilterRule(10, 20, const_cast<char*>("a"), 0, 0), -14);
    EXPECT_EQ(facade.SetFilterRule(30, 40, const_cast<char*>("b"), 0, 0), -14);
    // The last argument chooses one of two separate lists. This rule goes into list 1, so the walk
    // through list 0 ends after two rules.
    EXPECT_EQ(facade.SetFilterRule(50, 60, nullptr, 0, 1), -14);
    CRule* first = facade.GetFirstFilterRule(0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "a");
    CRule* second = facade.GetNextFilterRule(first, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->lower, 30);
    EXPECT_EQ(facade.GetNextFilterRule(second, 0), nullptr);
    EXPECT_EQ(facade.GetFirstFilterRule(1)->lower, 50);
    // Deleting by pointer only takes the rule out of the list; the object goes back to the caller.
    // Deleting by bounds destroys it as well.
    EXPECT_EQ(facade.DeleteFilterRule(second, 0), -14);
    delete second;   // handed back to the caller
    EXPECT_EQ(facade.SetDefaultFilterMask(0), 0);
    EXPECT_EQ(facade.GetDefaultFilterMask(), 0);
    EXPECT_EQ(first->action, 1u);
    // Three rules set and one deleted make 4, the same calls that answered -14. Walking the lists
    // and setting the default mask add none.
    EXPECT_EQ(driver->updateFilterCalls, 4);
}

TEST_F(FacadeServices, DeleteByBoundsGivesZeroEitherWay) {
    facade.SetFilterRule(10, 20, nullptr, 0, 0);
    EXPECT_EQ(facade.DeleteFilterRule(10, 20, 0), 0);
    EXPECT_EQ(facade.GetFirstFilterRule(0), nullptr) << "removed and destroyed (leak-checked)";
    // The rule is already gone and the answer is still 0, so only a look at the list tells whether
    // something was removed.
    EXPECT_EQ(facade.DeleteFilterRule(10, 20, 0), 0);
    facade.SetFilterRule(10, 20, nullptr, 0, 1);
    EXPECT_EQ(facade.DeleteFilterRule(10, 20, 0), 0);
    EXPECT_NE(facade.GetFirstFilterRule(1), nullptr) << "the other list is untouched";
    EXPECT_EQ(facade.DeleteFilterRule(10, 20, 1), 0);
    EXPECT_EQ(facade.GetFirstFilterRule(1), nullptr);
}

TEST_F(FacadeServices, AutoBaudForwards) {
    EXPECT_EQ(facade.AddAutoBaudItem(500, 3, 0), -11);
    // Until the driver reports this capability, adding an item is refused with -11.
    driver->info.capabilities = QBX_CAP_AUTOBAUD;
    EXPECT_EQ(facade.AddAutoBaudItem(500, 3, 1), 0);
    // The number is taken as 7168 kbit/s, although as a macro 0x1C00 would mean 500 kbit/s.
    EXPECT_EQ(facade.AddAutoBaudItem(0x1C00, 1, 0), 0) << "always a rate, never a macro";
    CAutoBaudItem* head = static_cast<CAutoBaudItem*>(facade.GetAutoBaudHeadItem());
    ASSERT_NE(head, nullptr);
    // Items keep the order in which they were added: the head is the 500 kbit/s item, whose rate
    // was turned into the macro 0x1C00.
    EXPECT_EQ(head->bitRateMacro, 0x1C00);
    CAutoBaudItem* next = static_cast<CAutoBaudItem*>(facade.GetAutoBaudNextItem(head));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->bitRateMacro, 0) << "7168 kbit/s has no macro";
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 0);
    EXPECT_EQ(facade.RunActiveAutoDetection(), 0);
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 1);
    // Only one detection runs at a time: the passive one is refused with -26 until the active one
    // has been stopped.
    EXPECT_EQ(facade.RunPassiveAutoDetection(), -26);
    EXPECT_EQ(facade.StopAutoDetection(), 0);
    EXPECT_EQ(facade.IsAutoDetectionRunning(), 0);
    EXPECT_EQ(facade.DeleteAutoBaudItems(), 0);
    EXPECT_EQ(facade.GetAutoBaudHeadItem(), nullptr);
}

TEST_F(FacadeServices, InformationStatusAndCaps) {
    driver->info.capabilities = 0x5;
    driver->status.reportedStdMessages = 42;
    unsigned long caps = 0;
    EXPECT_EQ(facade.GetDeviceCaps(&caps), 0);
    EXPECT_EQ(caps, 5u);
    // A null target is answered with -5 and nothing is written.
    EXPECT_EQ(facade.GetDeviceCaps(nullptr), -5);
    __deviceInfo info;
    EXPECT_EQ(facade.GetDeviceInfo(&info), 0);
    EXPECT_EQ(info.controllerType, 2);
    EXPECT_EQ(info.capabilities, 5u);
    __deviceStatus status;
    EXPECT_EQ(facade.GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.reportedStdMessages, 42u);
    EXPECT_EQ(facade.GetDeviceStatus(nullptr), -5);
}

class FacadeEnumeration : public ::testing::Test {
protected:
    __devNameStringsWithDesc list[8];
    // Fills the entries with old text so that a test can tell a cleared entry from one that was
    // never touched. The last byte of each name is a terminator, which keeps string reads inside
    // the array.
    void SetUp() override {
        for (auto& entry : list) {
            std::memset(entry.name, 'x', sizeof entry.name - 1);
            entry.name[sizeof entry.name - 1] = '\0';
            std::strcpy(entry.description, "stale");
        }
    }
};

TEST_F(FacadeEnumeration, NothingPresentWithoutSimulatedDevices) {
    // The flag 0x2 leaves out the simulated devices. Even with nothing found, all 8 entries must
    // be emptied.
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 8, 0x2), 0);
    for (const auto& entry : list) {
        EXPECT_STREQ(entry.name, "");
        EXPECT_STREQ(entry.description, "");
    }
}

TEST_F(FacadeEnumeration, SimulatedDevicesFirstWhenNothingElse) {
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 8, 0), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::string(list[i].name), "demo" + std::to_string(i));
    EXPECT_STREQ(list[3].name, "");
}

TEST_F(FacadeEnumeration, PeliCanBoardsThenSimulatedDevices) {
    ScriptedStandIn board0("mpcan_00"), board1("mpcan_13");
    // Without both names registered, the counts below would say nothing about the enumeration.
    ASSERT_TRUE(board0.Registered() && board1.Registered());
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 8, 0x2), 2);
    EXPECT_STREQ(list[0].name, "mpcan_00");
    EXPECT_STREQ(list[0].description, "Zelmor PCAN compatible device");
    EXPECT_STREQ(list[1].name, "mpcan_13");
    // The two boards keep the first places and the three simulated devices follow at 2 to 4, which
    // makes 5.
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 8, 0), 5);
    EXPECT_STREQ(list[2].name, "demo0");
    EXPECT_STREQ(list[4].name, "demo2");
}

TEST_F(FacadeEnumeration, CountBoundsTheEntries) {
    ScriptedStandIn board0("mpcan_00"), board1("mpcan_13");
    // The mark differs from the 'x' filling, so any write to this entry would show. With room for
    // three, two boards and one of the three simulated devices fit.
    list[3].name[0] = 'g';
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 3, 0), 3);
    EXPECT_STREQ(list[0].name, "mpcan_00");
    EXPECT_STREQ(list[1].name, "mpcan_13");
    EXPECT_STREQ(list[2].name, "demo0");
    EXPECT_EQ(list[3].name[0], 'g') << "entries beyond count are not touched";
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 0, 0), 0);
    EXPECT_EQ(CCANDevice::GetDeviceNames(nullptr, 8, 0), 0);
}

TEST_F(FacadeEnumeration, IntelligentAndFullCanPrefixesAreProbed) {
    ScriptedStandIn dpm("dpm_01"), fcan("fcan_10");
    // Both kinds are found without simulated devices, and the name's prefix decides which
    // description an entry gets.
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 8, 0x2), 2);
    EXPECT_STREQ(list[0].name, "dpm_01");
    EXPECT_STREQ(list[0].description, "Zelmor intelligent CAN device");
    EXPECT_STREQ(list[1].name, "fcan_10");
    EXPECT_STREQ(list[1].description, "Zelmor FullCAN device");
}

}  // namespace
}  // namespace qbx::test
