// The dispatcher: routing by type and subtype, counting, the ownership rule,
// firmware texts, detection results; the driver's records and OnError.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/recording_facade.h"
#include "core/test_driver.h"
#include "platform/platform.h"

namespace qbx::test {
namespace {

using TrackedFrame = Tracked<CCANRequest>;
using TrackedError = Tracked<CErrRequest>;
using TrackedControl = Tracked<CCtrlRequest>;
using TrackedStatus = Tracked<CStatusRequest>;
using TrackedAutoBaud = Tracked<CAutoBaudRequest>;
using TrackedRequest = Tracked<CRequest>;

// A facade with a driver installed in it, plus a counter that outlives the requests. Each tracked
// request adds to the counter when it is destroyed, which makes the ownership rule visible: a hook
// that keeps a request becomes its owner, and a request declined by the hooks asked is destroyed
// by the dispatcher. The facade declines unless a test sets one of its results.
class Dispatch : public ::testing::Test {
protected:
    RecordingFacade facade;
    TestDriver* driver = facade.Install(new TestDriver("tdispatch", &facade));
    std::atomic<int> destroyed{0};

    // The length must not exceed 8, the size of the local array. The ext flag decides whether the
    // standard or the extended counters grow.
    TrackedFrame* Frame(char ext, char len) {
        unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        return new TrackedFrame(&destroyed, 0, 0x123, 0, len, bytes, ext);
    }
    // Builds a control reply. The text is copied without its terminator, so the cleared data area
    // supplies the zero; the text must therefore be shorter than that area.
    TrackedControl* Control(uint16_t subType, const char* text = "") {
        TrackedControl* reply = new TrackedControl(&destroyed, 0);
        reply->subType = subType;
        std::memset(reply->dataArea, 0, sizeof reply->dataArea);
        std::memcpy(reply->dataArea, text, std::strlen(text));
        return reply;
    }
};

TEST_F(Dispatch, NullRequestGivesMinus14) { EXPECT_EQ(driver->DispatchRequest(nullptr), -14); }

TEST_F(Dispatch, KeptFrameIsCountedAndNotDestroyed) {
    // Result 0 means the facade has kept the frame. The driver's own hook is then not asked, but
    // the frame still counts as reported.
    facade.messageResult = 0;
    TrackedFrame* frame = Frame(1, 8);
    EXPECT_EQ(driver->DispatchRequest(frame), 0);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(driver->driverMessageCalls, 0);
    EXPECT_EQ(driver->status.reportedExtMessages, 1u);
    EXPECT_EQ(driver->status.reportedExtBytes, 8u);
    EXPECT_EQ(driver->status.reportedStdMessages, 0u);
    // A kept request belongs to whoever kept it, here the test, which has to free it.
    delete frame;
}

TEST_F(Dispatch, OtherKeepResultIsPassedOn) {
    // Keeping is not limited to 0: a 7 also takes ownership, and the caller of the dispatcher gets
    // the same 7 back.
    facade.messageResult = 7;
    TrackedFrame* frame = Frame(0, 2);
    EXPECT_EQ(driver->DispatchRequest(frame), 7);
    EXPECT_EQ(destroyed, 0);
    delete frame;
}

TEST_F(Dispatch, DeclinedFrameGoesToDriverAndIsDestroyed) {
    // The facade declines first, then the driver declines too, so the dispatcher destroys the
    // frame and returns 0. No pointer to it is held here because it would dangle after the call.
    EXPECT_EQ(driver->DispatchRequest(Frame(0, 3)), 0);
    EXPECT_EQ(facade.messages, 1);
    EXPECT_EQ(driver->driverMessageCalls, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(driver->status.reportedStdMessages, 1u);
    EXPECT_EQ(driver->status.reportedStdBytes, 3u);
}

TEST(DispatchNoFacade, EveryFrameIsCountedAndDestroyed) {
    TestDriver driver("tdispatch_alone", nullptr);
    std::atomic<int> destroyed{0};
    unsigned char bytes[4] = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(driver.DispatchRequest(new TrackedFrame(&destroyed, 0, 0x10, 0, 4, bytes, 0)), 0);
    }
    // A frame without data adds one message and no bytes. The three standard frames before it add
    // 3 x 4 = 12 bytes.
    EXPECT_EQ(driver.DispatchRequest(new TrackedFrame(&destroyed, 0, 0x10, 0, 0, nullptr, 1)), 0);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(driver.status.reportedStdMessages, 3u);
    EXPECT_EQ(driver.status.reportedStdBytes, 12u);
    EXPECT_EQ(driver.status.reportedExtMessages, 1u);
    EXPECT_EQ(driver.driverMessageCalls, 4);
}

TEST_F(Dispatch, CountersWrapAt32Bits) {
    // 0xFFFFFFFE + 8 is 0x100000006, of which the 32-bit counter keeps 6. The overflow is no
    // error, so a reader of the counters must work with differences modulo 2^32.
    driver->status.reportedStdBytes = 0xFFFFFFFEu;
    EXPECT_EQ(driver->DispatchRequest(Frame(0, 8)), 0);
    EXPECT_EQ(driver->status.reportedStdBytes, 6u);
}

TEST_F(Dispatch, ErrorReportIsRecordedThenOffered) {
    TrackedError* report = new TrackedError(&destroyed);
    // Byte 1 is the controller type, byte 2 the sr bits (0x11 sets bits 4 and 0), byte 3 the mr
    // bits (0x80 sets bit 7), and bytes 4 and 5 are the receive and transmit error counters.
    const uint8_t bytes[8] = {16, 2, 0x11, 0x80, 5, 7, 0x33, 0x44};
    std::memcpy(report->dataArea, bytes, sizeof bytes);
    // Preset to values that differ from the last two report bytes, so that a copy of 0x33 or 0x44
    // into either field would show.
    driver->ecc = 9;
    driver->quota = 10;
    EXPECT_EQ(driver->DispatchRequest(report), 0);
    EXPECT_EQ(facade.errors, 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(driver->info.controllerType, 2);
    const uint8_t sr[5] = {driver->srBit4, driver->srBit3, driver->srBit2, driver->srBit1, driver->srBit0};
    EXPECT_EQ(std::vector<uint8_t>(sr, sr + 5), (std::vector<uint8_t>{1, 0, 0, 0, 1}));
    const uint8_t mr[8] = {driver->mrBit7, driver->mrBit6, driver->mrBit5, driver->mrBit4,
                           driver->mrBit3, driver->mrBit2, driver->mrBit1, driver->mrBit0};
    EXPECT_EQ(std::vector<uint8_t>(mr, mr + 8), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(driver->rxerr, 5);
    EXPECT_EQ(driver->txerr, 7);
    EXPECT_EQ(driver->ecc, 9) << "an error report leaves ecc";
    EXPECT_EQ(driver->quota, 10u) << "and quota";
    EXPECT_EQ(driver->status.busUnavailable, 1);
}

TEST_F(Dispatch, ErrorReportClearsBusUnavailable) {
    CErrRequest* report = new CErrRequest();
    std::memset(report->dataArea, 0, 8);
    // Unlike the 0x11 that marks the bus unavailable, 0x0E has neither bit 4 nor bit 0 set. A new
    // driver starts with busUnavailable at 1, so the 0 below is a real change.
    report->dataArea[2] = 0x0E;   // sr bits 3..1
    EXPECT_EQ(driver->DispatchRequest(report), 0);
    EXPECT_EQ(driver->status.busUnavailable, 0);
    EXPECT_EQ(driver->srBit3, 1);
    EXPECT_EQ(driver->srBit0, 0);
}

TEST_F(Dispatch, ErrorKeptByFacade) {
    facade.errorResult = 0;
    TrackedError* report = new TrackedError(&destroyed);
    std::memset(report->dataArea, 0, 8);
    EXPECT_EQ(driver->DispatchRequest(report), 0);
    EXPECT_EQ(destroyed, 0);
    delete report;
}

// Error reports go to the driver's hook first and to the facade second, the reverse of the order
// for frames. A driver that keeps the report, with 0 or with 5, therefore hides it from the
// facade.
TEST_F(Dispatch, ErrorKeptByDriverIsNotOfferedToFacade) {
    for (long kept : {0L, 5L}) {
        driver->errorResult = kept;
        TrackedError* report = new TrackedError(&destroyed);
        std::memset(report->dataArea, 0, 8);
        EXPECT_EQ(driver->DispatchRequest(report), kept);
        EXPECT_EQ(facade.errors, 0);
        EXPECT_EQ(destroyed, 0);
        delete report;
        // The delete above has raised the counter itself, so it is cleared for the next pass.
        destroyed = 0;
    }
}

TEST(DispatchNoFacade, ErrorIsRecordedAndDestroyed) {
    TestDriver driver("tdispatch_alone", nullptr);
    std::atomic<int> destroyed{0};
    TrackedError* report = new TrackedError(&destroyed);
    std::memset(report->dataArea, 0, 8);
    // Type 1 differs from the 2 that this driver reports by default, so the check proves that the
    // report was recorded without a facade.
    report->dataArea[1] = 1;
    EXPECT_EQ(driver.DispatchRequest(report), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(driver.info.controllerType, 1);
}

TEST_F(Dispatch, StatusReplyReachesBothStatusHooks) {
    // A control reply with subtype 1, and a status request re-typed to 5.
    CRequest* replies[] = {Control(1), new TrackedStatus(&destroyed, 0)};
    // Routing follows the type and subtype fields, not the C++ class. Type 5 with subtype 1 is a
    // status reply whatever object carries it.
    replies[1]->type = 5;
    replies[1]->subType = 1;
    for (CRequest* reply : replies) {
        std::memset(reply->dataArea, 0, 8);
        // In a status reply the sr bits are in byte 1 and the mr bits in byte 2, one place earlier
        // than in an error report. Byte 7 carries the quota, here 0xC8 = 200.
        reply->dataArea[1] = 0x01;
        reply->dataArea[2] = 0x80;
        reply->dataArea[7] = 0xC8;
        EXPECT_EQ(driver->DispatchRequest(reply), 0);
    }
    EXPECT_EQ(facade.statuses, 2);
    EXPECT_EQ(driver->driverStatusCalls, 2);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(facade.srBit0, 1);
    EXPECT_EQ(facade.mrBit7, 1);
    EXPECT_EQ(facade.quota, 200u);
}

// For status replies the facade is asked first. Its 0 keeps the reply, so the driver's hook is
// passed over and the test frees the object.
TEST_F(Dispatch, StatusKeptByFacadeSkipsDriver) {
    facade.statusResult = 0;
    TrackedControl* reply = Control(1);
    EXPECT_EQ(driver->DispatchRequest(reply), 0);
    EXPECT_EQ(driver->driverStatusCalls, 0);
    EXPECT_EQ(destroyed, 0);
    delete reply;
}

TEST_F(Dispatch, StatusKeptByDriver) {
    // The facade declines, so the driver's hook decides. Its 0 is a keep as well and stops the
    // dispatcher from destroying the reply.
    driver->hookResult = 0;
    TrackedControl* reply = Control(1);
    EXPECT_EQ(driver->DispatchRequest(reply), 0);
    EXPECT_EQ(driver->driverStatusCalls, 1);
    EXPECT_EQ(destroyed, 0);
    delete reply;
}

// Subtype 3 is used up by the dispatcher itself: it puts a heading before the text, stores both,
// sets the event for a waiting caller and destroys the reply without asking a hook.
TEST_F(Dispatch, FirmwareTextIsRecordedAndSignalled) {
    EXPECT_EQ(driver->DispatchRequest(Control(3, "V2.17 build 5")), 0);
    EXPECT_STREQ(driver->info.firmwareText, "Firmware:\nV2.17 build 5");
    // A timeout of 0 only polls, so this passes only if the event was set before the dispatcher
    // returned.
    EXPECT_EQ(os::WaitOne(driver->firmwareEvent, 0), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(facade.controls, 0);
    EXPECT_EQ(driver->driverControlCalls, 0);
}

// Subtype 4 is stored in its own field and leaves the event alone, so a caller waiting for the
// firmware text is not woken by the loader's reply.
TEST_F(Dispatch, LoaderTextIsRecordedWithoutSignal) {
    EXPECT_EQ(driver->DispatchRequest(Control(4, "L1.0")), 0);
    EXPECT_STREQ(driver->info.loaderText, "Firware loader:\nL1.0");
    EXPECT_NE(os::WaitOne(driver->firmwareEvent, 0), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(facade.controls, 0);
}

TEST_F(Dispatch, VersionTextWithoutTerminatorIsBoundedAndCut) {
    TrackedControl* reply = Control(3);
    // The whole area is filled so that the copy cannot rely on finding a zero. The stored text
    // stops at 255 characters: 10 for the heading and 245 of the reply.
    std::memset(reply->dataArea, 'v', sizeof reply->dataArea);   // no terminating zero
    EXPECT_EQ(driver->DispatchRequest(reply), 0);
    const std::string text = driver->info.firmwareText;
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.substr(0, 10), "Firmware:\n");
    EXPECT_EQ(text.substr(10), std::string(245, 'v'));
}

TEST_F(Dispatch, OtherControlRepliesReachControlHooks) {
    // Subtypes 1, 3 and 4 have their own handling; these four stand for the rest, which goes to
    // the facade and then to the driver.
    for (uint16_t subType : {0, 2, 5, 200}) {
        EXPECT_EQ(driver->DispatchRequest(Control(subType)), 0) << subType;
    }
    EXPECT_EQ(facade.controls, 4);
    EXPECT_EQ(driver->driverControlCalls, 4);
    EXPECT_EQ(destroyed, 4);
    facade.controlResult = 3;
    TrackedControl* kept = Control(2);
    EXPECT_EQ(driver->DispatchRequest(kept), 3);
    // Still 4, because the facade kept the fifth reply before the driver was asked.
    EXPECT_EQ(driver->driverControlCalls, 4);
    delete kept;
}

TEST_F(Dispatch, TypesWithoutHookAreDestroyed) {
    // The same class reaches the status hooks only when re-typed to 5. With type 4 it has no
    // route, like the types in the loop: it is destroyed unseen and the result is 0.
    TrackedStatus* status = new TrackedStatus(&destroyed, 0);   // still type 4
    EXPECT_EQ(driver->DispatchRequest(status), 0);
    for (uint16_t type : {0, 2, 7, 99}) {
        TrackedRequest* request = new TrackedRequest(&destroyed, 0);
        request->type = type;
        EXPECT_EQ(driver->DispatchRequest(request), 0) << type;
    }
    EXPECT_EQ(destroyed, 5);
    EXPECT_EQ(facade.statuses + facade.controls + facade.messages + facade.errors + facade.autoBauds, 0);
    EXPECT_EQ(driver->driverStatusCalls + driver->driverControlCalls + driver->driverMessageCalls, 0);
}

// Starts an active run over three candidate rates with three tries each. The capability is set by
// hand because a new driver reports none.
class DispatchAutoBaud : public Dispatch {
protected:
    void SetUp() override {
        driver->info.capabilities = QBX_CAP_AUTOBAUD;
        for (unsigned short rate : {125, 250, 500}) ASSERT_EQ(driver->AddAutoBaudItem(rate, 3, 0, 0), 0);
        ASSERT_EQ(driver->RunActiveAutoDetection(), 0);
    }
    // Walks n links from the head of the list. The caller must keep n below the number of
    // candidates, three here, since the walk does not look for the end.
    CAutoBaudItem* Item(int n) {
        CQBXObject* item = driver->GetAutoBaudHeadItem();
        while (n-- > 0) item = driver->GetAutoBaudNextItem(item);
        return static_cast<CAutoBaudItem*>(item);
    }
};

TEST_F(DispatchAutoBaud, ResultsWalkTheCandidates) {
    const uint16_t x = Item(0)->bitRateMacro, y = Item(1)->bitRateMacro;
    // The second argument after the counter is the reported state: 1 while a rate is being tried,
    // 2 when it has ended, 3 when it was detected.
    EXPECT_EQ(driver->DispatchRequest(new TrackedAutoBaud(&destroyed, x, 1, 0)), 0);
    EXPECT_EQ(driver->autoDetectionRunning, 1);
    EXPECT_EQ(driver->DispatchRequest(new TrackedAutoBaud(&destroyed, y, 1, 0)), 0);
    EXPECT_EQ(driver->DispatchRequest(new TrackedAutoBaud(&destroyed, y, 3, 0)), 0);
    // No result reported state 2 for the first candidate; the later results for the second one
    // closed it. The third was not reached and keeps its initial 4.
    EXPECT_EQ(Item(0)->status, 2);
    EXPECT_EQ(Item(1)->status, 3);
    EXPECT_EQ(Item(2)->status, 4);
    EXPECT_EQ(Item(0)->triesLeft, 2);
    // The second candidate had two results but lost one try, from 3 to 2: the attempt costs a try
    // and the detection does not.
    EXPECT_EQ(Item(1)->triesLeft, 2);
    EXPECT_EQ(driver->autoDetectionRunning, 0) << "a detected candidate ends the run";
    EXPECT_EQ(facade.autoBauds, 3);
    EXPECT_EQ(driver->driverAutoBaudCalls, 3);
    EXPECT_EQ(destroyed, 3);
}

TEST_F(DispatchAutoBaud, EndedCandidateEndsTheRun) {
    // This is the last candidate in the list, so its end stops the run even though the first two
    // have had no result.
    EXPECT_EQ(driver->DispatchRequest(new CAutoBaudRequest(Item(2)->bitRateMacro, 2, 0)), 0);
    EXPECT_EQ(driver->autoDetectionRunning, 0);
    EXPECT_EQ(Item(2)->status, 2);
}

TEST_F(DispatchAutoBaud, UnknownMacroTryingKeepsTheRun) {
    // A detection stops the run only if its macro belongs to a listed candidate. 0x4242 matches
    // none, so the items keep their state as well.
    EXPECT_EQ(driver->DispatchRequest(new CAutoBaudRequest(0x4242, 3, 0)), 0);
    EXPECT_EQ(driver->autoDetectionRunning, 1) << "no listed candidate was detected";
    EXPECT_EQ(Item(0)->status, 4);
}

TEST_F(DispatchAutoBaud, KeptByFacade) {
    facade.autoBaudResult = 0;
    TrackedAutoBaud* result = new TrackedAutoBaud(&destroyed, 0, 2, 0);
    EXPECT_EQ(driver->DispatchRequest(result), 0);
    // A kept result does not reach the driver's hook, the same order as for frames and status
    // replies.
    EXPECT_EQ(driver->driverAutoBaudCalls, 0);
    EXPECT_EQ(destroyed, 0);
    delete result;
}

TEST(DispatchNoFacade, EndOfRunWithEmptyList) {
    TestDriver driver("tdispatch_alone", nullptr);
    ASSERT_EQ(driver.RunPassiveAutoDetection(), 0);
    // Without candidates there is no item to update, yet the end report still clears the running
    // flag and reaches the driver's hook.
    EXPECT_EQ(driver.DispatchRequest(new CAutoBaudRequest(0, 2, 0)), 0);
    EXPECT_EQ(driver.autoDetectionRunning, 0);
    EXPECT_EQ(driver.driverAutoBaudCalls, 1);
}

// A facade hook that stops its own device: the dispatcher asks no driver hook
// afterwards, still destroys the declined request and returns 0.
class StoppingFacade : public RecordingFacade {
public:
    // The device is stopped while the dispatcher that called this hook is still on the stack. The
    // request survives that, so it can still be recorded and declined afterwards.
    long OnMessage(CCANRequest* request) override {
        StopDevice();
        return RecordingFacade::OnMessage(request);
    }
};

// Counts its calls in a variable owned by the test. A counter inside the driver could not be read
// once the driver is gone, so the variable must outlive it.
class CountingDriver : public TestDriver {
public:
    CountingDriver(CCANDevice* facade, std::atomic<int>* calls) : TestDriver("tdispatch_gone", facade), calls_(calls) {}
    long OnMessage(CCANRequest* request) override {
        ++*calls_;
        return TestDriver::OnMessage(request);
    }

private:
    std::atomic<int>* calls_;
};

TEST(DispatchGone, HookThatDestroysTheDeviceEndsDispatch) {
    StoppingFacade facade;
    std::atomic<int> driverCalls{0}, destroyed{0};
    CountingDriver* driver = new CountingDriver(&facade, &driverCalls);
    facade.Install(driver);
    // The driver is destroyed during this call, so from here on the pointer is dangling and only
    // the facade and the local counters may be read.
    EXPECT_EQ(driver->DispatchRequest(new TrackedFrame(&destroyed, 0, 1, 0, 0, nullptr, 0)), 0);
    EXPECT_EQ(facade.driver, nullptr);
    EXPECT_EQ(facade.messages, 1);
    EXPECT_EQ(driverCalls, 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(DriverRecords, NewDriverDefaults) {
    TestDriver driver("tdispatch_new", nullptr);
    __deviceStatus status;
    // Filling the record with 0xAB first makes sure that the zeros checked below were written by
    // the driver and were not there before.
    std::memset(&status, 0xAB, sizeof status);
    ASSERT_EQ(driver.GetDeviceStatus(&status), 0);
    // A new driver counts the bus as unavailable until a report says otherwise.
    EXPECT_EQ(status.busUnavailable, 1);
    for (uint32_t counter : {status.reportedStdMessages, status.sentStdMessages, status.reportedExtMessages,
                             status.sentExtMessages, status.reportedStdBytes, status.sentStdBytes,
                             status.reportedExtBytes, status.sentExtBytes}) {
        EXPECT_EQ(counter, 0u);
    }
    __deviceInfo info;
    std::memset(&info, 0xAB, sizeof info);
    ASSERT_EQ(driver.GetDeviceInfo(&info), 0);
    EXPECT_EQ(info.bitRate, 1000);
    EXPECT_EQ(info.defaultFilterMask, 1);
    EXPECT_EQ(info.capabilities, 0u);
    EXPECT_EQ(info.infoByte0 | info.infoByte1 | info.infoByte2 | info.infoByte3, 0);
    EXPECT_EQ(info.infoLong0 | info.infoLong1, 0u);
    EXPECT_STREQ(info.firmwareText, "Firmware:\nno version information available");
    EXPECT_STREQ(info.loaderText, "Firmware loader:\nno version information available");
    EXPECT_EQ(driver.GetDeviceStatus(nullptr), -5);
    EXPECT_EQ(driver.GetDeviceInfo(nullptr), -5);
}

TEST(DriverRecords, FieldsAfterConstruction) {
    CCANDevice owner;
    TestDriver driver("tdispatch_new", &owner);
    EXPECT_EQ(driver.parent, &owner);
    EXPECT_EQ(driver.autoDetectionRunning, 0);
    EXPECT_EQ(driver.deviceType, 0);
    EXPECT_EQ(driver.setupFlags, 0u);
    EXPECT_EQ(driver.srBit0 | driver.mrBit7 | driver.rxerr | driver.txerr | driver.ecc, 0);
    EXPECT_EQ(driver.quota, 0u);
    EXPECT_EQ(driver.filterRules[0].GetSize() + driver.filterRules[1].GetSize(), 0u);
    EXPECT_EQ(driver.autoBaudItems.GetSize(), 0u);
    EXPECT_NE(driver.firmwareEvent, QBX_NO_HANDLE);
    // The event must start unset, or a wait for the firmware text would end before any reply had
    // arrived.
    EXPECT_NE(os::WaitOne(driver.firmwareEvent, 0), 0) << "not signalled";
    const CCANRequest& probe = driver.autoBaudMessage;
    // 0x7FF is the highest 11-bit identifier, which has the lowest priority in CAN arbitration, so
    // this probe yields to other traffic.
    EXPECT_EQ(probe.id, 0x7FFu);
    EXPECT_EQ(probe.len, 8);
    EXPECT_EQ(probe.ext, 0);
    EXPECT_EQ(probe.rtr, 0);
    EXPECT_EQ(std::vector<uint8_t>(probe.dataArea, probe.dataArea + 8),
              (std::vector<uint8_t>{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(driver.SetListenOnlyMode(1), -11);
}

TEST(DriverRecords, LongNameIsCutTo259) {
    const std::string name(300, 'k');
    TestDriver driver(name.c_str(), nullptr);
    // The name is cut without an error, leaving 259 characters and the terminator. A null name
    // becomes an empty string.
    EXPECT_EQ(std::string(driver.deviceName), name.substr(0, 259));
    TestDriver unnamed(nullptr, nullptr);
    EXPECT_STREQ(unnamed.deviceName, "");
}

}  // namespace
}  // namespace qbx::test
