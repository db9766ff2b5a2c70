// Construction, plain operations, Setup, device names and destruction of the
// demo device, also from a hook and while its threads deliver.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

// Follows the demo device from construction through Setup to destruction, including destruction by
// its own hook and while its threads deliver. Tests of fields and return values use a bare
// CDemoDevice; those that need events use a RecordingDevice, whose shared log can outlive it.
// SetBusyLists supplies traffic from both lists, so that destruction meets deliveries in progress.
// Its identifiers tell the sources apart: 0x10 to 0x14 are once frames, 0x700 to 0x702 cyclic
// ones, and the destroying hook picks its event by them.
class DemoLifetimeTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConfig(); }

    static void SetBusyLists() {
        SetList("demo0", "once", 0);
        for (int i = 0; i < 5; ++i) SetFrame("demo0", "once", i, 0x10 + i, 1);
        // A period of 0 asks for no pause between cycles, which keeps the cyclic thread delivering
        // almost without a break.
        SetList("demo0", "cyclic", 0);
        for (int i = 0; i < 3; ++i) SetFrame("demo0", "cyclic", i, 0x700 + i);
    }
};

TEST_F(DemoLifetimeTest, ConstructorsSetTheDocumentedDefaults) {
    CDemoDevice plain(const_cast<char*>("demo0"), nullptr);
    CDemoDevice extra(const_cast<char*>("demo1"), const_cast<char*>("extra text"), 17, nullptr);
    for (CDemoDevice* device : {&plain, &extra}) {
        EXPECT_EQ(device->onceDelay, 1000u);
        EXPECT_EQ(device->cyclePeriod, 1000u);
        EXPECT_EQ(device->errorLimit, 96);
        EXPECT_EQ(device->txErrorCount, 0);
        EXPECT_EQ(device->busErrorQuota, 0);
        EXPECT_EQ(device->cyclicThread, QBX_NO_HANDLE);
        EXPECT_EQ(device->onceThread, QBX_NO_HANDLE);
        EXPECT_EQ(device->onceList, nullptr);
        EXPECT_EQ(device->cyclicList, nullptr);
        // A new device counts as off the bus until BusOn.
        EXPECT_EQ(device->status.busUnavailable, 1);
        EXPECT_EQ(device->setupFlags, 0u);
    }
    EXPECT_STREQ(plain.deviceName, "demo0");
    // The short constructor takes neither text nor number and leaves an empty string and -1 in
    // their place.
    EXPECT_STREQ(plain.extraText, "");
    EXPECT_EQ(plain.extraNumber, -1);
    EXPECT_STREQ(extra.deviceName, "demo1");
    EXPECT_STREQ(extra.extraText, "extra text");
    EXPECT_EQ(extra.extraNumber, 17);
}

TEST_F(DemoLifetimeTest, LongExtraTextIsCut) {
    std::string text(100, 'x');
    CDemoDevice device(const_cast<char*>("demo0"), text.data(), 1, nullptr);
    // Of 100 characters 63 remain, which with the terminator makes 64 bytes.
    EXPECT_EQ(std::strlen(device.extraText), 63u);
}

TEST_F(DemoLifetimeTest, PlainOperationsAnswerAsDocumented) {
    CDemoDevice device(const_cast<char*>("demo0"), nullptr);
    for (unsigned short value : {0, 125, 500, 1000, 0x1C, 0xFFFF}) {
        EXPECT_EQ(device.GetBitRate(value), 0);
        EXPECT_EQ(device.GetBitRateMacro(value), 0);
    }
    EXPECT_EQ(device.TermOn(), -9999);
    EXPECT_EQ(device.TermOff(), -9999);
    EXPECT_EQ(device.Reset(), 0);
    EXPECT_EQ(device.OnService(1), 0);
    EXPECT_EQ(device.OnServiceStart(), 0);
    EXPECT_EQ(device.OnDeviceStop(0), 0);
    EXPECT_EQ(device.UpdateFilterRules(0), 0);
    CStatusRequest status(0);
    CCtrlRequest control(0);
    CAutoBaudRequest autoBaud(0, 2, 0);
    EXPECT_EQ(device.OnStatus(&status), -14);
    EXPECT_EQ(device.OnControl(&control), -14);
    EXPECT_EQ(device.OnAutoBaud(&autoBaud), -14);
    EXPECT_EQ(device.SetDeviceBErrQuota(42), 0);
    EXPECT_EQ(device.busErrorQuota, 42);
    // BusOff is accepted without an earlier BusOn and leaves the device off the bus.
    EXPECT_EQ(device.BusOff(), 0);
    EXPECT_EQ(device.status.busUnavailable, 1);
    EXPECT_EQ(device.Send(nullptr), -5);
}

TEST_F(DemoLifetimeTest, SecondSetupIsRefusedAndChangesNothing) {
    SetList("demo0", "cyclic", 50);
    SetFrame("demo0", "cyclic", 0, 0x100);
    CDemoDevice device(const_cast<char*>("demo0"), nullptr);
    ASSERT_EQ(device.Setup(0), 0);
    // Handle and list pointer are noted here to show that the refused Setup neither starts another
    // thread nor builds another list.
    const QBXHandle thread = device.cyclicThread;
    const __can_request_list* list = device.cyclicList;
    EXPECT_NE(thread, QBX_NO_HANDLE);
    // A second read of the configuration would pick this message up and give two nodes instead of
    // one.
    SetFrame("demo0", "cyclic", 1, 0x101);
    // The flag differs from the 0 of the first call, so `setupFlags` would reveal a refused call
    // that stored its argument.
    EXPECT_EQ(device.Setup(QBX_SETUP_ECHO), -2);
    EXPECT_EQ(device.cyclicThread, thread);
    EXPECT_EQ(device.cyclicList, list);
    EXPECT_EQ(Nodes(device.cyclicList).size(), 1u);
    EXPECT_EQ(device.setupFlags, 0u);
}

// The first `filled` of `count` entries are taken before the call. `expected` is both the return
// value and the number of names written behind them.
struct NamesCase {
    const char* name;
    int count;
    int filled;
    int expected;
};

class DemoNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(DemoNamesTest, WritesFromTheFirstFreeEntry) {
    const NamesCase& row = GetParam();
    // The guard entry stays zero unless names are written beyond `count`. It also gives the row
    // with a count of 0 an element to point at.
    std::vector<__devNameStringsWithDesc> list(row.count + 1);   // one guard entry
    // An empty name marks a free entry, so zeroing frees them all.
    std::memset(list.data(), 0, list.size() * sizeof list[0]);
    for (int i = 0; i < row.filled; ++i) std::snprintf(list[i].name, sizeof list[i].name, "other%i", i);
    EXPECT_EQ(CDemoDevice::GetDeviceNames(list.data(), row.count), row.expected);
    for (int i = 0; i < row.filled; ++i) EXPECT_EQ(std::string(list[i].name), "other" + std::to_string(i));
    for (int i = 0; i < row.expected; ++i) {
        // Numbering starts at demo0 wherever the free entries begin: with three filled, demo0 goes
        // to index 3 and demo1 to index 4.
        EXPECT_EQ(std::string(list[row.filled + i].name), "demo" + std::to_string(i));
        EXPECT_STREQ(list[row.filled + i].description, "Demo device");
    }
    // In each row `filled` + `expected` is at most `count`, so this index reaches the guard entry
    // at the furthest.
    EXPECT_EQ(list[row.filled + row.expected].name[0], '\0');
    EXPECT_EQ(list[row.count].name[0], '\0');
}

// Three names are offered, which EmptyArray takes in full. The other rows are limited by the room
// left: 5 - 3 = 2, 4 - 4 = 0, 2 - 1 = 1 and 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, DemoNamesTest,
    ::testing::Values(NamesCase{"EmptyArray", 5, 0, 3}, NamesCase{"ThreeFilled", 5, 3, 2},
                      NamesCase{"Full", 4, 4, 0}, NamesCase{"RoomForOne", 2, 1, 1},
                      NamesCase{"NoEntries", 0, 0, 0}),
    [](const ::testing::TestParamInfo<NamesCase>& info) { return std::string(info.param.name); });

// Which event makes the hook destroy its device.
enum class Trigger { kOnceFrame, kCyclicFrame, kErrorReport };

// The parameter comes in through WithParamInterface because the fixture already derives from Test;
// TestWithParam would add a second Test base.
class DemoHookDestroysTest : public DemoLifetimeTest, public ::testing::WithParamInterface<Trigger> {};

TEST_P(DemoHookDestroysTest, NothingRunsAfterTheHook) {
    SetBusyLists();
    const Trigger trigger = GetParam();
    // Log and flag are shared because the test still needs the log after the hook has deleted the
    // device.
    auto log = std::make_shared<EventLog>();
    auto fired = std::make_shared<std::atomic<bool>>(false);
    auto* device = new RecordingDevice("demo0", log, [log, fired, trigger](RecordingDevice* self, const Event& e) {
        const bool match = trigger == Trigger::kErrorReport ? e.error
                         : trigger == Trigger::kOnceFrame   ? !e.error && e.id < 0x100
                                                            : !e.error && e.id >= 0x700;
        // The flag is set only on a match, so other events don't use up the single shot. The
        // exchange keeps a second matching event from deleting the device again.
        if (!match || fired->exchange(true)) return -14L;
        delete self;
        // The marker records the moment the destructor returned. An event behind it would come
        // from a thread that outlived the device.
        Event marker;
        marker.marker = true;
        log->Push(marker);
        return -14L;
    });
    // With the other triggers the quota keeps its default of 0, so no error reports mix with the
    // frames.
    if (trigger == Trigger::kErrorReport) device->SetDeviceBErrQuota(50);
    ASSERT_EQ(device->Setup(0), 0);
    device->BusOn(500, 0);
    ASSERT_TRUE(log->WaitUntil([](const std::vector<Event>& events) {
        // The marker must be the last entry: an event that slipped in behind it fails this wait,
        // and a later one fails the quiet period.
        return !events.empty() && events.back().marker;
    }));
    EXPECT_TRUE(log->StaysAt(log->Size()));
}

INSTANTIATE_TEST_SUITE_P(Triggers, DemoHookDestroysTest,
                         ::testing::Values(Trigger::kOnceFrame, Trigger::kCyclicFrame,
                                           Trigger::kErrorReport));

TEST_F(DemoLifetimeTest, DestructorStopsThreadsThatDeliver) {
    SetBusyLists();
    for (int round = 0; round < 5; ++round) {
        auto device = std::make_unique<RecordingDevice>("demo0");
        ASSERT_EQ(device->Setup(QBX_SETUP_ECHO), 0);
        device->SetDeviceBErrQuota(100);
        device->BusOn(500, 0);
        EventLog& log = device->Log();
        auto keep = device->SharedLog();
        // The rounds wait for 100, 120, 140, 160 and 180 frames, so destruction meets the threads
        // at different moments.
        ASSERT_TRUE(log.WaitForCount(100 + 20 * round, false));
        device.reset();
        // `keep` holds the log alive after the reset; `log` is a plain reference and isn't used
        // any more here. Growth would mean that the destructor left a thread running.
        EXPECT_TRUE(keep->StaysAt(keep->Size(), 50ms)) << round;
    }
}

TEST_F(DemoLifetimeTest, BusOnWithoutSetupPlaysNothing) {
    SetBusyLists();
    auto device = std::make_unique<RecordingDevice>("demo0");
    EXPECT_EQ(device->BusOn(500, 0), 0);
    // BusOn starts the once thread even without Setup, but the lists were not read, so it has
    // nothing to play.
    EXPECT_NE(device->Demo()->onceThread, QBX_NO_HANDLE);
    EXPECT_TRUE(device->Log().StaysAt(0));
    EXPECT_EQ(device->BusOff(), 0);
    // Destruction has to cope with a once thread on a device that never went through Setup.
    device.reset();
}

}  // namespace
}  // namespace demo_test
