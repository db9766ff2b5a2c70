// Frames of the demo device's once and cyclic lists, BusOn and BusOff, and
// the echo of sent frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

// Plays the configured once and cyclic lists on a recording device named demo0 and checks which
// frames reach its event log, in which order and with which fields. A test writes its lists first,
// because Setup reads them from the configuration, then calls Setup and BusOn. List frames arrive
// asynchronously, so the tests wait for a count and then for a quiet period before they compare
// the log. SetUp clears the configuration, so lists of one test don't play in the next. The last
// tests call Send instead and look at the echo.
class DemoDeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConfig(); }

    // A once list of `count` frames 0x10, 0x11, ... with a node delay.
    static void SetOnceList(int count, uint32_t nodeDelay, long listDelay = 0) {
        SetList("demo0", "once", listDelay);
        // Identifiers count up from 0x10, so a log entry shows its position in the list: with a
        // count of 4 the last frame is 0x13.
        for (int i = 0; i < count; ++i) SetFrame("demo0", "once", i, 0x10 + i, nodeDelay);
    }

    // Error events and markers are skipped, so positions in the result count frames and can differ
    // from positions in `events`. `from` is an index into `events`; at or beyond the end it gives
    // an empty result.
    static std::vector<uint32_t> Ids(const std::vector<Event>& events, size_t from = 0) {
        std::vector<uint32_t> ids;
        for (size_t i = from; i < events.size(); ++i) {
            if (!events[i].error && !events[i].marker) ids.push_back(events[i].id);
        }
        return ids;
    }
};

TEST_F(DemoDeliveryTest, NothingArrivesBeforeTheFirstBusOn) {
    SetOnceList(1, 0);
    SetList("demo0", "cyclic", 5);
    SetFrame("demo0", "cyclic", 0, 0x300);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    // The quiet period spans many 5 ms cycles, so a list that played without BusOn would show up
    // here.
    EXPECT_TRUE(device.Log().StaysAt(0, 200ms));
    ASSERT_EQ(device.BusOn(500, 0), 0);
    // The once list holds a single frame, so at least two of the three must come from the cyclic
    // list.
    EXPECT_TRUE(device.Log().WaitForCount(3, false));
}

TEST_F(DemoDeliveryTest, WithoutConfigurationOnlyErrorsArrive) {
    RecordingDevice device("demo0");
    device.Demo()->cyclePeriod = 1;     // no list key, so nothing sets it
    ASSERT_EQ(device.Setup(0), 0);
    device.SetDeviceBErrQuota(3);
    device.BusOn(500, 0);
    // Each bus error report takes one from the quota, so a quota of 3 gives three reports and then
    // silence.
    ASSERT_TRUE(device.Log().WaitForCount(3, true));
    EXPECT_TRUE(device.Log().StaysAt(3));
    EXPECT_TRUE(Frames(device.Log().Snapshot()).empty());
}

TEST_F(DemoDeliveryTest, OnceListPlaysOnceInOrderWithTimeStamps) {
    SetList("demo0", "once", 10);
    // One message of each kind: a standard frame with data, an extended frame with the largest
    // 29-bit identifier, and a remote frame that has a length but no data values.
    SetMessage("demo0", "once", 0, {{"id", 0x123}, {"len", 2}, {"data0", 0xAB}, {"data1", 0xCD}, {"delay", 10}});
    SetMessage("demo0", "once", 1, {{"id", 0x1FFFFFFF}, {"ext", 1}, {"len", 1}, {"data0", 0x01}});
    SetMessage("demo0", "once", 2, {{"id", 0x7FF}, {"rtr", 1}, {"len", 4}});
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(3, false));
    EXPECT_TRUE(device.Log().StaysAt(3));
    auto frames = device.Log().Snapshot();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Ids(frames), (std::vector<uint32_t>{0x123, 0x1FFFFFFF, 0x7FF}));
    EXPECT_EQ(frames[0].len, 2);
    EXPECT_EQ(frames[0].data[0], 0xAB);
    EXPECT_EQ(frames[0].data[1], 0xCD);
    EXPECT_EQ(frames[1].ext, 1);
    EXPECT_EQ(frames[2].rtr, 1);
    EXPECT_EQ(frames[2].len, 4);
    // List frames carry direction 1, echoes 2. The list's templates hold year 0, so a real year
    // shows that the frame was stamped on delivery.
    for (const Event& frame : frames) {
        EXPECT_EQ(frame.direction, 1);
        EXPECT_GE(frame.year, 2000);
    }
}

TEST_F(DemoDeliveryTest, CyclicListRepeatsInOrder) {
    SetList("demo0", "cyclic", 2);
    SetFrame("demo0", "cyclic", 0, 0x401, 1);
    SetFrame("demo0", "cyclic", 1, 0x402);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(6, false));
    auto ids = Ids(device.Log().Snapshot());
    // Six frames are three cycles of two: even positions hold 0x401, odd ones 0x402. More may be
    // logged by now, so the loop stops at six.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(ids[i], i % 2 ? 0x402u : 0x401u) << i;
}

// The cyclic thread sleeps the period the field holds at the end of each
// cycle: with the two seconds read at Setup, 100 cycles would take minutes.
TEST_F(DemoDeliveryTest, CyclePeriodChangedAfterSetupTakesEffect) {
    SetList("demo0", "cyclic", 2000);
    SetFrame("demo0", "cyclic", 0, 0x401);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    ASSERT_EQ(device.Demo()->cyclePeriod, 2000u);
    // Has to follow Setup, which writes the list's 2000 into the field. The store is atomic
    // because the cyclic thread reads the same field.
    std::atomic_ref<uint32_t>(device.Demo()->cyclePeriod).store(1);
    device.BusOn(500, 0);
    EXPECT_TRUE(device.Log().WaitForCount(100, false));
}

TEST_F(DemoDeliveryTest, SecondBusOnRestartsTheOnceListAndEndsTheFirstRun) {
    // The 30 ms after each frame make it likely that the second BusOn meets the first run in the
    // middle of its list.
    SetOnceList(4, 30);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(1, false));
    device.BusOn(500, 0);
    // The first run has ended when BusOn returns, but the second may already
    // have sent its first frame by then: the second run starts at the second
    // 0x10 of the log.
    const std::vector<uint32_t> list{0x10, 0x11, 0x12, 0x13};
    size_t restart = 0;
    ASSERT_TRUE(device.Log().WaitUntil([&](const std::vector<Event>& events) {
        const std::vector<uint32_t> ids = Ids(events);
        // Starts at 1 because index 0 is the first run's own 0x10. If that run sent 0x10 and 0x11,
        // `restart` becomes 2 and the wait ends at 2 + 4 = 6 frames.
        for (size_t i = 1; i < ids.size(); ++i) {
            if (ids[i] == list[0]) {
                restart = i;
                return ids.size() >= i + list.size();
            }
        }
        return false;
    }));
    // A first run that was still alive would add its remaining frames during this quiet period.
    EXPECT_TRUE(device.Log().StaysAt(device.Log().Size()));
    const std::vector<uint32_t> ids = Ids(device.Log().Snapshot());
    // The minimum keeps the expected range inside the list: a `restart` above 4 then fails the
    // comparison instead of reading past the end.
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + restart),
              std::vector<uint32_t>(list.begin(), list.begin() + std::min(restart, list.size())))
        << "the first run sends its list in order until it ends";
    EXPECT_EQ(std::vector<uint32_t>(ids.begin() + restart, ids.end()), list);
}

TEST_F(DemoDeliveryTest, BusOnFromAOnceHookRestartsTheList) {
    SetOnceList(3, 0);
    std::atomic<bool> restarted{false};
    RecordingDevice device("demo0", nullptr, [&](RecordingDevice* self, const Event&) {
        // The exchange lets the first frame alone call BusOn. Without it, the first frame of each
        // new run would restart the list again, without end.
        if (!restarted.exchange(true)) self->BusOn(500, 0);
        return -14L;
    });
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    // One frame of the interrupted run and three of the new one.
    ASSERT_TRUE(device.Log().WaitForCount(4, false));
    EXPECT_TRUE(device.Log().StaysAt(4));
    EXPECT_EQ(Ids(device.Log().Snapshot()), (std::vector<uint32_t>{0x10, 0x10, 0x11, 0x12}));
}

TEST_F(DemoDeliveryTest, BusOffHoldsTheOnceListUntilBusOnRestartsIt) {
    SetOnceList(3, 0);
    std::atomic<bool> switchedOff{false};
    RecordingDevice device("demo0", nullptr, [&](RecordingDevice* self, const Event&) {
        // Acts on the first frame only, so the run after the later BusOn plays undisturbed.
        if (!switchedOff.exchange(true)) self->BusOff();
        return -14L;
    });
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(1, false));
    // The nodes have no delay, so the other two frames would follow at once if BusOff didn't hold
    // them.
    EXPECT_TRUE(device.Log().StaysAt(1));
    __deviceStatus status;
    ASSERT_EQ(device.GetDeviceStatus(&status), 0);
    EXPECT_EQ(status.busUnavailable, 1);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(4, false));
    EXPECT_TRUE(device.Log().StaysAt(4));
    // The second 0x10 shows that BusOn starts the list over and doesn't resume at 0x11.
    EXPECT_EQ(Ids(device.Log().Snapshot()), (std::vector<uint32_t>{0x10, 0x10, 0x11, 0x12}));
}

TEST_F(DemoDeliveryTest, BusOffStopsTheCyclicListAfterTheCurrentCycle) {
    SetList("demo0", "cyclic", 5);
    SetFrame("demo0", "cyclic", 0, 0x500);
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    device.BusOn(500, 0);
    ASSERT_TRUE(device.Log().WaitForCount(3, false));
    device.BusOff();
    const size_t atBusOff = device.Log().Size();
    EXPECT_TRUE(device.Log().StaysAt(atBusOff + 1, 200ms));   // at most the cycle under way
    // Read again because the cycle under way may have added a frame since `atBusOff`; the two
    // further frames must then come from the time after BusOn.
    const size_t beforeBusOn = device.Log().Size();
    device.BusOn(500, 0);
    EXPECT_TRUE(device.Log().WaitForCount(beforeBusOn + 2, false));
}

TEST_F(DemoDeliveryTest, SendWithoutEchoGoesNowhere) {
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(0), 0);
    unsigned char data[2] = {1, 2};
    // The request is handed over with the call: the test keeps no pointer to it and must not
    // delete it.
    EXPECT_EQ(device.Demo()->Send(new CCANRequest(0, 0x42, 0, 2, data, 0)), 0);
    EXPECT_EQ(device.Log().Size(), 0u);
}

TEST_F(DemoDeliveryTest, SendWithEchoComesBackAsTransmitted) {
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(QBX_SETUP_ECHO), 0);
    unsigned char data[3] = {7, 8, 9};
    // The identifier needs more than 11 bits, hence the 1 for an extended frame as the last
    // argument.
    EXPECT_EQ(device.Demo()->Send(new CCANRequest(0, 0x1234567, 0, 3, data, 1)), 0);
    // Read without a wait, because the echo is logged before Send returns.
    auto events = device.Log().Snapshot();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, 0x1234567u);
    EXPECT_EQ(events[0].ext, 1);
    EXPECT_EQ(events[0].len, 3);
    EXPECT_EQ(events[0].data[2], 9);
    EXPECT_EQ(events[0].direction, 2);
    EXPECT_GE(events[0].year, 2000);
}

TEST_F(DemoDeliveryTest, FacadeSendEchoesThroughTheDemoDevice) {
    RecordingDevice device("demo0");
    ASSERT_EQ(device.Setup(QBX_SETUP_ECHO), 0);
    device.BusOn(500, 0);
    unsigned char data[1] = {0x5A};
    device.Send(0x77, 0, 0, 1, data);
    // Unlike the direct Send on the demo device, the facade call is followed by a wait, so the
    // test doesn't rely on the echo being there when the call returns.
    ASSERT_TRUE(device.Log().WaitForCount(1, false));
    auto events = device.Log().Snapshot();
    EXPECT_EQ(events[0].id, 0x77u);
    EXPECT_EQ(events[0].data[0], 0x5A);
    EXPECT_EQ(events[0].direction, 2);
}

TEST_F(DemoDeliveryTest, KeptEchoBelongsToTheHook) {
    CCANRequest* kept = nullptr;
    // Stores the request and returns 0 where the other hooks return -14. The request then belongs
    // to the test, which deletes it at the end.
    struct Keeper : RecordingDevice {
        explicit Keeper(CCANRequest** slot) : RecordingDevice("demo0"), slot(slot) {}
        // Stops the device while the Keeper part still exists; after this body, an event would no
        // longer reach this OnMessage.
        ~Keeper() override { StopDevice(); }
        long OnMessage(CCANRequest* request) override {
            *slot = request;
            return 0;
        }
        CCANRequest** slot;
    } device(&kept);
    ASSERT_EQ(device.Setup(QBX_SETUP_ECHO), 0);
    CCANRequest* frame = new CCANRequest(0, 0x99, 0, 0, nullptr, 0);
    EXPECT_EQ(device.Demo()->Send(frame), 0);
    // The echo is the very object passed to Send, not a copy, now marked with direction 2.
    ASSERT_EQ(kept, frame);
    EXPECT_EQ(kept->direction, 2);
    delete kept;
}

}  // namespace
}  // namespace demo_test
