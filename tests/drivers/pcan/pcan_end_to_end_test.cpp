// Two emulated PeliCAN boards on one virtual bus, each behind its own
// CCANDevice: frames, echo, status, errors, filter rules, listen-only mode and
// a hook that destroys its own facade.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>

#include <qbxl2/can_device.h>
#include <qbxl2/pcan_device.h>

#include "support/clock_control.h"
#include "formats/pcan_record_layout.h"
#include "pcan_test_support.h"
#include "support/recording_facade.h"
#include "test_node.h"

namespace qbx::test {
namespace {

// The ecc of an injected bit error while transmitting.
constexpr uint8_t kTestEcc = 0x05;

class PcanEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        bus_ = emu::VirtualBus::Get(UniqueName("e2e_bus"));
        a_ = std::make_unique<BoardOnBus>("e2e_a", bus_);
        b_ = std::make_unique<BoardOnBus>("e2e_b", bus_);
        facadeA_ = std::make_unique<RecordingFacade>(a_->name.c_str());
        facadeB_ = std::make_unique<RecordingFacade>(b_->name.c_str());
    }
    void TearDown() override {
        facadeA_.reset();
        facadeB_.reset();
        a_.reset();
        b_.reset();
    }

    // Setup and bus on; waits for the board's "on the bus" state report, which
    // makes the bus available for the facade's own Send forms.
    static void Start(RecordingFacade& facade, unsigned long flags = 0) {
        ASSERT_EQ(facade.Setup(flags), 0);
        ASSERT_EQ(facade.BusOn(500, 0), 0);
        ASSERT_TRUE(facade.WaitForErrors(1));
        ASSERT_EQ(Load(Driver(facade)->status.busUnavailable), 0);
    }
    static CPCANDevice* Driver(CCANDevice& facade) {
        return dynamic_cast<CPCANDevice*>(facade.driver);
    }

    std::shared_ptr<emu::VirtualBus> bus_;
    std::unique_ptr<BoardOnBus> a_, b_;
    std::unique_ptr<RecordingFacade> facadeA_, facadeB_;
};

TEST_F(PcanEndToEnd, AFrameSentThroughOneReachesTheOther) {
    Start(*facadeA_);
    Start(*facadeB_);
    uint8_t data[8] = {0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04};
    const int64_t before = LibraryNowMicroseconds();
    ASSERT_EQ(facadeA_->Send(0x1ABCDE, 1, 0, 6, data), 0);
    ASSERT_TRUE(facadeB_->WaitForFrames(1));
    const int64_t after = LibraryNowMicroseconds();
    const FrameSeen frame = facadeB_->Frames()[0];
    EXPECT_EQ(frame.id, 0x1ABCDEu);
    EXPECT_EQ(frame.ext, 1);
    EXPECT_EQ(frame.rtr, 0);
    EXPECT_EQ(frame.len, 6);
    EXPECT_EQ(std::memcmp(frame.data, data, 6), 0);
    EXPECT_EQ(frame.direction, 1);
    // Stamped with the board's microsecond time, which counts from the
    // driver's construction: the true time of reception, to the microsecond,
    // so never before the frame was sent.
    const int64_t stamped = StampMicroseconds(frame);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);
    EXPECT_TRUE(facadeA_->Frames().empty());   // no echo without setup flag 0x2
    EXPECT_EQ(Load(Driver(*facadeA_)->status.sentExtMessages), 1u);
    EXPECT_EQ(Load(Driver(*facadeA_)->status.sentExtBytes), 6u);
    EXPECT_EQ(Load(Driver(*facadeB_)->status.reportedExtMessages), 1u);
    EXPECT_EQ(Load(Driver(*facadeB_)->status.reportedExtBytes), 6u);
}

// With the clock standing still at the send, the receiving board's stamp is
// the send time to the microsecond and the sender's echo the same to the
// millisecond, although both devices were opened seconds after they were made
// (and not at a whole second). The board used to count from its open and the
// driver from a whole second, so frames were stamped as received early.
TEST_F(PcanEndToEnd, AReceivedFrameIsStampedAtItsTrueTime) {
    constexpr int64_t kMadeAt = int64_t{1706745598} * 1000000 + 826500;   // January
    ControlledClock clock(kMadeAt, 900000000);
    facadeA_.reset();
    facadeB_.reset();
    facadeA_ = std::make_unique<RecordingFacade>(a_->name.c_str());
    clock.Advance(333333);
    facadeB_ = std::make_unique<RecordingFacade>(b_->name.c_str());
    clock.Advance(5250000);
    Start(*facadeA_, QBX_SETUP_ECHO);
    Start(*facadeB_);
    clock.Advance(123457);
    const int64_t sentAt = LibraryNowMicroseconds();
    ASSERT_EQ(sentAt, kMadeAt + 333333 + 5250000 + 123457);
    ASSERT_EQ(facadeA_->Send(0x321, 0, 0, 0, nullptr), 0);
    ASSERT_TRUE(facadeB_->WaitForFrames(1));
    ASSERT_TRUE(facadeA_->WaitForFrames(1));
    const FrameSeen received = facadeB_->Frames()[0];
    const FrameSeen echoed = facadeA_->Frames()[0];
    EXPECT_EQ(received.direction, QBX_DIRECTION_RX);
    EXPECT_EQ(echoed.direction, QBX_DIRECTION_TX);
    EXPECT_EQ(StampMicroseconds(received), sentAt);
    EXPECT_EQ(StampMicroseconds(echoed, false), sentAt / 1000 * 1000);
}

TEST_F(PcanEndToEnd, RemoteAndStandardFramesKeepTheirFlags) {
    Start(*facadeA_);
    Start(*facadeB_);
    ASSERT_EQ(facadeA_->Send(0x7FF, 0, 1, 0, nullptr), 0);
    ASSERT_EQ(facadeA_->Send(0x123, 2, (unsigned char*)"\x01\x02"), 0);
    ASSERT_TRUE(facadeB_->WaitForFrames(2));
    const auto frames = facadeB_->Frames();
    EXPECT_EQ(frames[0].id, 0x7FFu);
    EXPECT_EQ(frames[0].rtr, 1);
    EXPECT_EQ(frames[0].ext, 0);
    EXPECT_EQ(frames[1].id, 0x123u);
    EXPECT_EQ(frames[1].len, 2);
    EXPECT_EQ(frames[1].data[1], 0x02);
}

TEST_F(PcanEndToEnd, EchoReportsTheSentFrameAsTransmitted) {
    Start(*facadeA_, 2);
    Start(*facadeB_);
    uint8_t data[2] = {0x55, 0xAA};
    ASSERT_EQ(facadeA_->Send(0x321, 2, data), 0);
    ASSERT_TRUE(facadeA_->WaitForFrames(1));
    ASSERT_TRUE(facadeB_->WaitForFrames(1));
    const FrameSeen echo = facadeA_->Frames()[0];
    EXPECT_EQ(echo.direction, 2);
    EXPECT_EQ(echo.id, 0x321u);
    EXPECT_EQ(echo.data[1], 0xAA);
    EXPECT_EQ(facadeB_->Frames()[0].direction, 1);
    const __deviceStatus& status = Driver(*facadeA_)->status;
    EXPECT_EQ(Load(status.sentStdMessages), 1u);
    EXPECT_EQ(Load(status.reportedStdMessages), 1u);
    EXPECT_EQ(Load(status.sentStdBytes), 2u);
    EXPECT_EQ(Load(status.reportedStdBytes), 2u);
}

TEST_F(PcanEndToEnd, GetDeviceStatusUpdatesTheDriverAndTheFacade) {
    Start(*facadeB_);
    ASSERT_EQ(facadeB_->SetDeviceBErrQuota(4), 0);
    ASSERT_EQ(facadeB_->SetListenOnlyMode(1), 0);
    ASSERT_TRUE(b_->board->SetErrorCounters(17, 3));
    __deviceStatus status{};
    ASSERT_EQ(facadeB_->GetDeviceStatus(&status), 0);
    // The facade's copy of the controller-status block and the driver's.
    auto expectBlock = [](const auto& block) {
        EXPECT_EQ(Load(block.rxerr), 17);
        EXPECT_EQ(Load(block.txerr), 3);
        EXPECT_EQ(Load(block.quota), 4u);
        EXPECT_EQ(Load(block.srBit0), 0);   // on the bus
        EXPECT_EQ(Load(block.srBit2), 1);   // transmit buffer free
        EXPECT_EQ(Load(block.mrBit1), 1);   // listen-only
        EXPECT_EQ(Load(block.mrBit0), 0);   // not in reset mode
    };
    expectBlock(*facadeB_);
    expectBlock(*Driver(*facadeB_));
    EXPECT_EQ(status.busUnavailable, 0);
}

TEST_F(PcanEndToEnd, ABusErrorReachesOnErrorAndBusUnavailableFollowsSr) {
    Start(*facadeB_);
    ASSERT_EQ(facadeB_->SetDeviceBErrQuota(3), 0);
    const size_t before = facadeB_->Errors().size();
    ASSERT_TRUE(b_->board->InjectBusError(kTestEcc));
    ASSERT_TRUE(facadeB_->WaitForErrors(before + 1));
    const auto busError = facadeB_->Errors()[before];
    EXPECT_EQ(busError.subType, 16);
    EXPECT_EQ(busError.data[0], 16);
    EXPECT_EQ(busError.data[1], 2);          // SJA1000
    EXPECT_EQ(busError.data[6], kTestEcc);
    EXPECT_EQ(busError.data[7], 2);          // quota left
    EXPECT_EQ(Load(Driver(*facadeB_)->status.busUnavailable), 0);

    // Leaving the bus is reported with bit 0 of sr set.
    const size_t stateReports = facadeB_->Errors().size();
    ASSERT_EQ(facadeB_->BusOff(), 0);
    ASSERT_TRUE(facadeB_->WaitForErrors(stateReports + 1));
    const auto off = facadeB_->Errors()[stateReports];
    EXPECT_EQ(off.subType, 1);
    EXPECT_EQ(off.data[2] & 0x01, 1);
    EXPECT_EQ(Load(Driver(*facadeB_)->status.busUnavailable), 1);
    EXPECT_EQ(Load(Driver(*facadeB_)->srBit0), 1);
    uint8_t byte = 1;
    EXPECT_EQ(facadeB_->Send(0x100, 1, &byte), -23);
}

TEST_F(PcanEndToEnd, FilterRulesTakeEffectInTheBoard) {
    Start(*facadeA_);
    Start(*facadeB_);
    // Reject 0x100..0x1FF on B; everything else passes (default mask 1).
    facadeB_->SetFilterRule(0x100, 0x1FF, const_cast<char*>("reject"), 0, 0);
    ASSERT_EQ(b_->board->FilterRuleCount(), 1u);
    uint8_t byte = 7;
    ASSERT_EQ(facadeA_->Send(0x150, 1, &byte), 0);   // filtered
    ASSERT_EQ(facadeA_->Send(0x250, 1, &byte), 0);   // passes
    ASSERT_TRUE(facadeB_->WaitForFrames(1));
    // Frames arrive in order: had the first passed, it would be first.
    const auto frames = facadeB_->Frames();
    EXPECT_EQ(frames[0].id, 0x250u);
    EXPECT_EQ(frames.size(), 1u);
}

TEST_F(PcanEndToEnd, ListenOnlyReceivesButDoesNotSend) {
    Start(*facadeA_);
    Start(*facadeB_);
    unsigned long caps = 0;
    ASSERT_EQ(facadeB_->GetDeviceCaps(&caps), 0);
    EXPECT_TRUE(caps & 0x8);
    ASSERT_EQ(facadeB_->SetListenOnlyMode(1), 0);
    uint8_t byte = 1;
    ASSERT_EQ(facadeA_->Send(0x111, 1, &byte), 0);
    ASSERT_TRUE(facadeB_->WaitForFrames(1));          // still receives
    ASSERT_EQ(facadeB_->Send(0x222, 1, &byte), 0);    // taken, not sent
    ASSERT_EQ(facadeB_->SetListenOnlyMode(0), 0);
    ASSERT_EQ(facadeB_->Send(0x333, 1, &byte), 0);
    ASSERT_TRUE(facadeA_->WaitForFrames(1));
    const auto atA = facadeA_->Frames();
    EXPECT_EQ(atA[0].id, 0x333u);
    EXPECT_EQ(atA.size(), 1u);
}

TEST_F(PcanEndToEnd, AFrameFromAPlainNodeArrives) {
    Start(*facadeB_);
    emu::TestNode node(bus_, 0x1C00);
    emu::CanFrame frame;
    frame.id = 0x42;
    frame.dlc = 3;
    frame.data[0] = 9;
    ASSERT_TRUE(node.Send(frame));
    ASSERT_TRUE(facadeB_->WaitForFrames(1));
    EXPECT_EQ(facadeB_->Frames()[0].id, 0x42u);
    EXPECT_EQ(facadeB_->Frames()[0].len, 3);
    // And the other way.
    ASSERT_EQ(facadeB_->Send(0x43, 1, frame.data), 0);
    ASSERT_TRUE(node.WaitForFrames(1, kDeadline));
    EXPECT_EQ(node.Frames()[0].id, 0x43u);
}

TEST_F(PcanEndToEnd, AHookThatDestroysItsFacadeOnTheServiceThread) {
    auto* doomed = new RecordingFacade(b_->name.c_str());
    Start(*doomed);
    std::mutex mutex;
    std::condition_variable changed;
    bool destroyed = false;
    doomed->Log().SetAction([&, doomed](RecordingFacade*, const FrameSeen&) {
        delete doomed;
        std::lock_guard<std::mutex> lock(mutex);   // notify under the lock: the
        destroyed = true;                          // waiter owns the condition
        changed.notify_all();
    });
    // Several frames at once: the driver is inside its read loop when the
    // hook destroys it, with records still to dispatch.
    std::vector<emu::CanFrame> frames(10);
    for (size_t i = 0; i < frames.size(); ++i) frames[i].id = uint32_t(i);
    b_->board->InjectFrames(frames);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kDeadline, [&] { return destroyed; }));
    }
    // The driver closed the board: another facade can open it.
    facadeB_.reset();
    RecordingFacade again(b_->name.c_str());
    EXPECT_EQ(again.Setup(0), 0);
}

// A status hook that destroys its own facade inside GetDeviceStatus.
class SelfDestroyingOnStatus : public RecordingFacade {
public:
    using RecordingFacade::RecordingFacade;
    long OnStatus(CStatusRequest*) override {
        delete this;
        return -14;
    }
};

TEST_F(PcanEndToEnd, AStatusHookThatDestroysItsFacade) {
    auto* doomed = new SelfDestroyingOnStatus(b_->name.c_str());
    Start(*doomed);
    __deviceStatus status{};
    EXPECT_EQ(doomed->GetDeviceStatus(&status), -6);   // the device went away
    facadeB_.reset();
    RecordingFacade again(b_->name.c_str());
    EXPECT_EQ(again.Setup(0), 0);
}

// ---- factory and enumeration ------------------------------------------------

TEST(PcanFacade, AnMpcanNameCreatesAPeliCANDriver) {
    CCANDevice facade(const_cast<char*>("mpcan_00"));
    EXPECT_EQ(facade.deviceType, 6);
    ASSERT_NE(facade.driver, nullptr);
    EXPECT_NE(dynamic_cast<CPCANDevice*>(facade.driver), nullptr);
    CCANDevice withFields(const_cast<char*>("mpcan_0:abc:12"));
    EXPECT_STREQ(withFields.GetDeviceName(), "mpcan_0");
    EXPECT_NE(dynamic_cast<CPCANDevice*>(withFields.driver), nullptr);
}

TEST(PcanFacade, GetDeviceNamesListsRegisteredBoards) {
    auto bus = emu::VirtualBus::Get(UniqueName("names_bus"));
    emu::PcanBoard first("mpcan_00", bus);
    emu::PcanBoard second("mpcan_13", bus);
    ASSERT_EQ(first.Register(), 0);
    ASSERT_EQ(second.Register(), 0);
    __devNameStringsWithDesc list[6];
    std::memset(list, 0x7A, sizeof list);
    const char found = CCANDevice::GetDeviceNames(list, 6, 0x2);
    ASSERT_EQ(found, 2);
    EXPECT_STREQ(list[0].name, "mpcan_00");
    EXPECT_STREQ(list[0].description, "Zelmor PCAN compatible device");
    EXPECT_STREQ(list[1].name, "mpcan_13");
    EXPECT_STREQ(list[2].name, "");
    // The boards are closed again after the probe.
    CCANDevice facade(const_cast<char*>("mpcan_13"));
    EXPECT_EQ(facade.Setup(0), 0);
}

}  // namespace
}  // namespace qbx::test
