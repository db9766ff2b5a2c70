// The driver base: opening devices, Create and Destroy, the service loop over
// its wait objects, control requests and time stamps.
#include <gtest/gtest.h>

#include "support/environment.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/clock_control.h"
#include "support/scripted_stand_in.h"
#include "core/test_driver.h"
#include "platform/platform.h"

namespace qbx::test {
namespace {

// The "\\.\" form and the bare name must reach the same device. Each handle is closed before the
// next pass because a second open would be refused.
TEST(DeviceOpen, ResolvesPlainAndPrefixedNames) {
    ScriptedStandIn device("tbase_open0");
    ASSERT_TRUE(device.Registered());
    for (const char* name : {"tbase_open0", "\\\\.\\tbase_open0"}) {
        QBXHandle handle = QBX_INVALID_DEVICE_HANDLE;
        ASSERT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>(name), &handle), 0) << name;
        EXPECT_NE(handle, QBX_INVALID_DEVICE_HANDLE);
        EXPECT_EQ(CCANWin32Device::DeviceClose(handle), 0);
    }
    EXPECT_EQ(device.Opens(), 2);
    EXPECT_EQ(device.Closes(), 2);
}

TEST(DeviceOpen, FailuresLeaveTheHandleAlone) {
    ScriptedStandIn device("tbase_open1");
    // Together with the terminator, the prefixed name needs 65 characters, one more than the
    // longest accepted name, which has 59 characters of its own.
    const std::string longName(60, 'x');   // 64 characters with the prefix
    struct Row {
        std::string name;
        long expected;
    } rows[] = {{"", -10}, {"tbase_missing", -1}, {longName, -10}};
    for (const Row& row : rows) {
        // An arbitrary marker: a failed open must not write to the handle, so the caller's old
        // value is still there. An unusable name gives -10, a device that cannot be opened -1.
        QBXHandle handle = 1234;
        EXPECT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>(row.name.c_str()), &handle), row.expected)
            << row.name;
        EXPECT_EQ(handle, 1234u);
    }
    EXPECT_EQ(device.Opens(), 0);
}

TEST(DeviceOpen, IsExclusive) {
    ScriptedStandIn device("tbase_open2");
    QBXHandle first = 0, second = 0;
    ASSERT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>("tbase_open2"), &first), 0);
    // The second open fails with -1, the same code as for a missing device. Only closing the first
    // handle makes the name available again.
    EXPECT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>("tbase_open2"), &second), -1);
    CCANWin32Device::DeviceClose(first);
    ASSERT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>("tbase_open2"), &second), 0);
    CCANWin32Device::DeviceClose(second);
}

TEST(DeviceOpen, NameOf59CharactersFits) {
    const std::string name = "tbase_" + std::string(53, 'n');   // 59 characters
    ScriptedStandIn device(name);
    QBXHandle handle = 0;
    ASSERT_EQ(CCANWin32Device::DeviceOpen(const_cast<char*>(name.c_str()), &handle), 0);
    CCANWin32Device::DeviceClose(handle);
}

TEST(DriverBase, FreshObjectFields) {
    TestDriver driver("tbase_fresh", nullptr);
    EXPECT_EQ(driver.ready, 1);
    EXPECT_STREQ(driver.deviceName, "tbase_fresh");
    // Slot 0 holds the stop event, which exists from construction on. The other slots stay empty
    // until Create fills them for the device.
    EXPECT_NE(driver.waitHandles[0], QBX_NO_HANDLE);
    for (int slot = 1; slot < 8; ++slot) EXPECT_EQ(driver.waitHandles[slot], QBX_NO_HANDLE);
    EXPECT_EQ(driver.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(driver.serviceThread, QBX_NO_HANDLE);
}

// Destroy may be called without Create. There is no handle to close and no thread to end, so
// neither the device nor the stop hook notices it.
TEST(DriverBase, DestroyOfNeverCreatedObject) {
    ScriptedStandIn device("tbase_never");
    TestDriver driver("tbase_never", nullptr);
    EXPECT_EQ(driver.Destroy(), 0);
    EXPECT_EQ(device.Closes(), 0);
    EXPECT_EQ(driver.DeviceStops(), 0);
}

TEST(DriverBase, CreateOnOpenDeviceGivesMinus2) {
    ScriptedStandIn device("tbase_twice");
    TestDriver driver("tbase_twice", nullptr);
    ASSERT_EQ(driver.Create(), 0);
    const QBXHandle handle = driver.deviceHandle;
    const QBXHandle event = driver.waitHandles[1];
    // Create refuses before it touches anything: the handle and the event of the running device
    // stay as they were, and the device is not opened again.
    EXPECT_EQ(driver.Create(), -2);
    EXPECT_EQ(driver.deviceHandle, handle);
    EXPECT_EQ(driver.waitHandles[1], event);
    EXPECT_EQ(device.Opens(), 1);
}

// The codes of a failed open come out of Create unchanged, -1 for a missing device and -10 for an
// empty name.
TEST(DriverBase, CreateReportsOpenFailure) {
    TestDriver missing("tbase_absent", nullptr);
    EXPECT_EQ(missing.Create(), -1);
    TestDriver unnamed("", nullptr);
    EXPECT_EQ(unnamed.Create(), -10);
}

TEST(DriverBase, WaitCountZeroOpensWithoutThread) {
    ScriptedStandIn device("tbase_nothread");
    // The third argument is the number of wait objects including the stop event, so 2 means one
    // device object. With 0 the device is opened for direct calls only, without a device event or
    // a service thread.
    TestDriver driver("tbase_nothread", nullptr, 0);
    ASSERT_EQ(driver.Create(), 0);
    EXPECT_NE(driver.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(driver.serviceThread, QBX_NO_HANDLE);
    EXPECT_EQ(driver.waitHandles[1], QBX_NO_HANDLE);
    EXPECT_EQ(driver.Destroy(), 0);
    EXPECT_EQ(driver.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(device.Closes(), 1);
}

TEST(DriverBase, InvalidWaitObjectKindKeepsDeviceOpen) {
    ScriptedStandIn device("tbase_kind");
    // The fourth argument selects the kind of wait object, 1 for semaphores and 2 for events; 3 is
    // neither. It is rejected only after the device has been opened, so Destroy is still needed to
    // close the handle.
    TestDriver driver("tbase_kind", nullptr, 2, 3);
    EXPECT_EQ(driver.Create(), -16);
    EXPECT_NE(driver.deviceHandle, QBX_INVALID_DEVICE_HANDLE);
    EXPECT_EQ(driver.serviceThread, QBX_NO_HANDLE);
    EXPECT_EQ(driver.Destroy(), 0);
    EXPECT_EQ(device.Closes(), 1);
}

TEST(DriverBase, DestroyThenCreateAgainMakesFreshObjects) {
    ScriptedStandIn device("tbase_again");
    TestDriver driver("tbase_again", nullptr);
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(driver.WaitForServiceCalls(1, 1));
    EXPECT_EQ(driver.Destroy(), 0);
    EXPECT_EQ(driver.DeviceStops(), 1);
    EXPECT_FALSE(device.Signal(0)) << "the old event is closed";
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    // The call counter lives in the driver object and survives Destroy, so the first call of the
    // new thread makes it 2.
    EXPECT_TRUE(driver.WaitForServiceCalls(1, 2)) << "a new thread serves the new event";
}

TEST(ServiceLoop, SemaphoreCountsEveryRelease) {
    ScriptedStandIn device("tbase_sema");
    TestDriver driver("tbase_sema", nullptr, 3, 1);
    // The gate holds the service thread inside its hook, so that the signals below pile up instead
    // of being served one by one.
    Gate gate;
    driver.gate = &gate;
    ASSERT_EQ(driver.Open(), 0);
    // Device signal 0 arrives as OnService(1), since slot 0 of the wait list belongs to the stop
    // event.
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(gate.WaitForWaiter());   // the thread is held inside OnService(1)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(device.Signal(1));
    gate.Open();
    // One call from the first signal and three from the releases made while the thread was held: a
    // semaphore loses none of them.
    EXPECT_TRUE(driver.WaitForServiceCalls(1, 4));
    EXPECT_TRUE(driver.WaitForServiceCalls(2, 1));
    // Destroy ends the thread before the exact counts are read, so no late call can change them.
    driver.Destroy();
    EXPECT_EQ(driver.ServiceCalls(1), 4);
    EXPECT_EQ(driver.ServiceCalls(2), 1);
    EXPECT_EQ(driver.DeviceStops(), 1);
}

TEST(ServiceLoop, EventCollapsesSignalsSetMeanwhile) {
    ScriptedStandIn device("tbase_event");
    TestDriver driver("tbase_event", nullptr, 2, 2);
    Gate gate;
    driver.gate = &gate;
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    // The thread must have taken the first signal before the next ones are set; otherwise they
    // could all merge into a single call.
    ASSERT_TRUE(gate.WaitForWaiter());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(device.Signal(0));
    gate.Open();
    // Setting an event that is already set changes nothing, so the three signals give one more
    // call, 2 in all.
    ASSERT_TRUE(driver.WaitForServiceCalls(1, 2));
    driver.Destroy();
    EXPECT_EQ(driver.ServiceCalls(1), 2);
}

TEST(ServiceLoop, StopEventWinsOverSignalledObjects) {
    ScriptedStandIn device("tbase_stop");
    TestDriver driver("tbase_stop", nullptr, 2, 1);
    Gate gate;
    driver.gate = &gate;
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(gate.WaitForWaiter());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(device.Signal(0));
    // Stop and device objects are signalled together when the thread waits again.
    ASSERT_TRUE(os::SetEvent(driver.waitHandles[0]));
    gate.Open();
    ASSERT_TRUE(driver.WaitForDeviceStop());
    // Five releases are pending as well, but the stop event comes first in the wait list and is
    // chosen. They are dropped without being served.
    EXPECT_EQ(driver.ServiceCalls(1), 1);
    driver.Destroy();
}

TEST(ServiceLoop, FailedWaitRetriesAndStillStops) {
    ScriptedStandIn device("tbase_fail");
    TestDriver driver("tbase_fail", nullptr, 2, 2);
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(driver.WaitForServiceCalls(1, 1));
    // Close the event under the loop: every later wait fails.
    ASSERT_TRUE(os::CloseHandle(driver.waitHandles[1]));
    EXPECT_EQ(driver.Destroy(), 0);
    EXPECT_EQ(driver.DeviceStops(), 1);
    EXPECT_EQ(driver.ServiceCalls(1), 1);
}

TEST(ServiceLoop, DestroyFromTheServiceThreadStopsTheLoop) {
    ScriptedStandIn device("tbase_selfstop");
    TestDriver* driver = new TestDriver("tbase_selfstop", nullptr);
    // Makes the service hook call Destroy. A thread cannot wait for its own end, so the loop only
    // stops here and the join is left to a later call from another thread.
    driver->destroyInService = true;
    ASSERT_EQ(driver->Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(driver->WaitForDeviceStop());
    EXPECT_EQ(driver->ServiceCalls(1), 1);
    // The device was closed by the call inside the hook, before the object is deleted.
    EXPECT_EQ(device.Closes(), 1);
    delete driver;   // joins the thread that stopped itself
}

TEST(ServiceLoop, CreateAfterDestroyFromTheServiceThread) {
    ScriptedStandIn device("tbase_restart");
    TestDriver driver("tbase_restart", nullptr);
    driver.destroyInService = true;
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(driver.WaitForDeviceStop());
    // Cleared before the second Open, or the new thread would also stop itself at its first
    // signal.
    driver.destroyInService = false;
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    EXPECT_TRUE(driver.WaitForServiceCalls(1, 2));
}

// A thread that stopped itself from a hook has ended (OnDeviceStop included)
// before Create opens the device again.
TEST(ServiceLoop, CreateJoinsTheSelfStoppedThreadFirst) {
    ScriptedStandIn device("tbase_rejoin");
    // These three are declared before the driver so that they are destroyed after it: the stop
    // hook uses them and may run again while the driver is being destroyed.
    Gate stopping;
    std::atomic<bool> reopenedMeanwhile{false};
    std::atomic<int> stops{0};
    TestDriver driver("tbase_rejoin", nullptr);
    driver.destroyInService = true;
    driver.onDeviceStop = [&] {
        // Only the first stop is under test. The stop of the second thread must not wait again for
        // an open that will not come.
        if (stops++ > 0) return;
        stopping.Pass();   // held until the test is about to call Create
        // Gives Create 300 ms to reopen the device while the old thread is still in its hook. True
        // would mean that Create did not join that thread first.
        reopenedMeanwhile = device.WaitForOpens(2, milliseconds(300));
    };
    ASSERT_EQ(driver.Open(), 0);
    ASSERT_TRUE(device.Signal(0));
    ASSERT_TRUE(stopping.WaitForWaiter());
    // Changed while the old thread is held at the gate, and before Open starts the next thread,
    // which must go on serving.
    driver.destroyInService = false;
    stopping.Open();
    ASSERT_EQ(driver.Open(), 0);
    EXPECT_FALSE(reopenedMeanwhile) << "the device was opened again under the old thread";
    EXPECT_EQ(driver.DeviceStops(), 1);
    ASSERT_TRUE(device.Signal(0));
    EXPECT_TRUE(driver.WaitForServiceCalls(1, 2));
}

TEST(ServiceThreadEntry, NullObjectGivesMinus3) {
    EXPECT_EQ(CCANWin32Device::ServiceThreadEntry(nullptr), -3);
}

TEST(IOCtl, ReachesTheStandInWithOneBuffer) {
    ScriptedStandIn device("tbase_ioctl");
    device.Answer(0x55, {9, 8, 7});
    device.Refuse(0x66);
    TestDriver driver("tbase_ioctl", nullptr, 0);
    uint8_t buffer[4] = {1, 2, 3, 4};
    unsigned long returned = 99;
    // Before Create there is no handle, so the call ends with -6 and does not reach the device.
    EXPECT_EQ(driver.IOCtl(0x55, buffer, sizeof buffer, &returned), -6) << "not open yet";
    ASSERT_EQ(driver.Create(), 0);
    ASSERT_EQ(driver.IOCtl(0x55, buffer, sizeof buffer, &returned), 0);
    EXPECT_EQ(returned, 3u);
    // One buffer carries both input and answer. The three answer bytes replace the first three,
    // and the fourth keeps its input value 4.
    EXPECT_EQ(buffer[0], 9);
    EXPECT_EQ(buffer[3], 4);
    EXPECT_EQ(driver.IOCtl(0x66, buffer, sizeof buffer, &returned), -7);
    // The pointer for the returned length is optional.
    EXPECT_EQ(driver.IOCtl(0x55, buffer, sizeof buffer, nullptr), 0);
    if constexpr (sizeof(unsigned long) > sizeof(uint32_t)) {   // not on Windows, where it is 32 bits
        const auto wide = static_cast<unsigned long>(0xF00000055ull);
        EXPECT_EQ(driver.IOCtl(wide, buffer, sizeof buffer, &returned), -7) << "not cut to 0x55";
    }
    const auto calls = device.Calls();
    // Two calls with 0x55 and the refused one arrived. The call before Create and the one with the
    // wide code were turned away earlier.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, 0x55u);
    EXPECT_EQ(calls[0].input, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Runs the tests in UTC, so that the expected calendar fields do not depend on the machine's time
// zone.
class TimeStamp : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        // The value is copied because the pointer from getenv may become invalid once the variable
        // is changed.
        if (hadTz_) oldTz_ = old;
        qbx::test::SetVariable("TZ", "UTC");
        // The C library has to be told to read the changed variable; TearDown does the same after
        // putting the old state back.
        tzset();
    }
    void TearDown() override {
        if (hadTz_) qbx::test::SetVariable("TZ", oldTz_.c_str());
        else qbx::test::UnsetVariable("TZ");
        tzset();
    }
    // 2024-01-31 23:59:58 UTC
    static constexpr int64_t kJanuaryEnd = 1706745598;

private:
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(TimeStamp, FromDeviceTime) {
    TestDriver driver("tbase_time", nullptr, 0);
    driver.startTime = kJanuaryEnd - 60;   // 23:58:58.000000
    driver.startMicroseconds = 0;
    CCANRequest request;
    // 2500123 us are 2 s, 500 ms and 123 us. Added to 23:58:58 they give 23:59:00.500123, so the
    // seconds wrap and the minute moves on.
    ASSERT_EQ(driver.GetTimeStamp(&request, 2500123), 0);
    EXPECT_EQ(request.microsecond, 123);
    EXPECT_EQ(request.millisecond, 500);
    EXPECT_EQ(request.second, 0);
    EXPECT_EQ(request.minute, 59);
    EXPECT_EQ(request.hour, 23);
    EXPECT_EQ(request.day, 31);
    EXPECT_EQ(request.month, 1);
    EXPECT_EQ(request.year, 2024);
}

TEST_F(TimeStamp, DeviceTimeCrossesIntoFebruary) {
    TestDriver driver("tbase_time", nullptr, 0);
    driver.startTime = kJanuaryEnd;
    driver.startMicroseconds = 0;
    CCANRequest request;
    // Two seconds after 23:59:58 is midnight, which carries through the minute, hour and day into
    // the next month.
    ASSERT_EQ(driver.GetTimeStamp(&request, 2000000), 0);
    EXPECT_EQ(request.day, 1);
    EXPECT_EQ(request.month, 2);
    EXPECT_EQ(request.hour, 0);
    EXPECT_EQ(request.second, 0);
}

TEST_F(TimeStamp, FromTickLeavesMicrosecondsAlone) {
    TestDriver driver("tbase_time", nullptr, 0);
    driver.startTime = kJanuaryEnd - 3600;
    driver.startTicks = os::TickCount() - 1;   // at least one millisecond ago
    CCANRequest request;
    request.microsecond = 777;
    // A device time of -1 means that there is none, so the stamp is made from the system tick. The
    // tick path does not write the microsecond field.
    ASSERT_EQ(driver.GetTimeStamp(&request, -1), 0);
    EXPECT_EQ(request.microsecond, 777);
    EXPECT_GE(request.millisecond, 0);
    EXPECT_LE(request.millisecond, 999);
    EXPECT_EQ(request.month, 1);
    EXPECT_EQ(request.year, 2024);
    EXPECT_EQ(request.hour, 22);
}

TEST_F(TimeStamp, TickDifferenceWraps) {
    TestDriver driver("tbase_time", nullptr, 0);
    driver.startTime = kJanuaryEnd - 3600;
    // A start tick "after" now: the 32-bit difference wraps to a huge value
    // rather than a negative one, so the fields stay in range.
    driver.startTicks = os::TickCount() + 1000;
    CCANRequest request;
    ASSERT_EQ(driver.GetTimeStamp(&request, -1), 0);
    EXPECT_GE(request.millisecond, 0);
    EXPECT_EQ(request.year, 2024);
    EXPECT_EQ(request.month, 3) << "about 49.7 days later";
}

// The construction time is kept to the microsecond: a driver made at
// 23:59:57.826500 stamps an event 1.5 s later as 23:59:59.326, from the tick
// and from a device time alike (whole seconds gave 23:59:58.500).
TEST_F(TimeStamp, KeepsTheFractionOfTheConstructionSecond) {
    // The two starting values are the calendar and the tick, both in microseconds. The clock must
    // be in place before the driver, whose constructor reads it.
    ControlledClock clock((kJanuaryEnd - 1) * 1000000 + 826500, 5000123456);
    TestDriver driver("tbase_time", nullptr, 0);
    EXPECT_EQ(driver.startTime, kJanuaryEnd - 1);
    EXPECT_EQ(driver.startMicroseconds, 826500);
    clock.Advance(1500000);
    CCANRequest fromTick, fromDevice;
    fromTick.microsecond = 777;
    ASSERT_EQ(driver.GetTimeStamp(&fromTick, -1), 0);
    ASSERT_EQ(driver.GetTimeStamp(&fromDevice, 1500000), 0);
    for (const CCANRequest* r : {&fromTick, &fromDevice}) {
        EXPECT_EQ(r->hour, 23);
        EXPECT_EQ(r->minute, 59);
        EXPECT_EQ(r->second, 59);
        // The start fraction and the elapsed time add up to 826500 + 1500000 = 2326500 us. Counted
        // from 23:59:57 that is 59 s, 326 ms and 500 us.
        EXPECT_EQ(r->millisecond, 326);
        EXPECT_EQ(r->day, 31);
    }
    EXPECT_EQ(fromTick.microsecond, 777) << "the tick leaves microseconds alone";
    EXPECT_EQ(fromDevice.microsecond, 500);
    EXPECT_EQ(StampMicroseconds(fromDevice), (kJanuaryEnd + 1) * 1000000 + 326500);
}

// The tick's sub-millisecond part at construction counts: made 0.9 ms into a
// tick millisecond, 0.2 ms later is the next calendar millisecond only when
// the calendar says so.
TEST_F(TimeStamp, TickStampsFollowTheMicrosecondTick) {
    // The calendar is 400 us into its millisecond and the tick 900 us, so the two turn over at
    // different moments.
    ControlledClock clock(kJanuaryEnd * 1000000 + 400, 7000900);
    TestDriver driver("tbase_time", nullptr, 0);
    // The calendar fraction runs through 600, 999, 1000, 2000 and 600999 us, giving 0, 0, 1, 2 and
    // 600 ms. The first step already turns the tick's millisecond, which must not show in the
    // stamp.
    const int steps[] = {200, 399, 1, 1000, 598999};
    int64_t at = 400;
    for (int step : steps) {
        clock.Advance(step);
        at += step;
        CCANRequest request;
        ASSERT_EQ(driver.GetTimeStamp(&request, -1), 0);
        EXPECT_EQ(request.millisecond, at / 1000 % 1000) << "at +" << at << " us";
        EXPECT_EQ(request.second, int((58 + at / 1000000) % 60)) << "at +" << at << " us";
    }
}

// Two drivers made at different moments stamp one instant alike, from the
// tick and from device times (microseconds since each one's construction).
TEST_F(TimeStamp, DevicesOfOneProcessAgree) {
    ControlledClock clock(kJanuaryEnd * 1000000 + 123456, 987654321);
    TestDriver first("tbase_time1", nullptr, 0);
    clock.Advance(333777);
    TestDriver second("tbase_time2", nullptr, 0);
    // Moves the calendar but not the tick. Both drivers took their start time before, so the
    // 250000 us are missing from the expected value below.
    clock.StepCalendar(250000);   // a clock correction between the two makes no difference
    clock.Advance(1000001);
    CCANRequest stamps[4];
    ASSERT_EQ(first.GetTimeStamp(&stamps[0], -1), 0);
    ASSERT_EQ(second.GetTimeStamp(&stamps[1], -1), 0);
    // A device time counts from its own driver's construction, so the older driver needs the
    // 333777 us between the two on top.
    ASSERT_EQ(first.GetTimeStamp(&stamps[2], 333777 + 1000001), 0);
    ASSERT_EQ(second.GetTimeStamp(&stamps[3], 1000001), 0);
    const int64_t want = kJanuaryEnd * 1000000 + 123456 + 333777 + 1000001;
    for (const CCANRequest& r : stamps) {
        // Without the microsecond field, which tick stamps do not fill, the four agree to the
        // millisecond: 1457234 us after the base second becomes 1457000.
        EXPECT_EQ(StampMicroseconds(r, false), want / 1000 * 1000);
    }
    // Device times carry the microseconds too, so these two stamps must match the full value.
    EXPECT_EQ(StampMicroseconds(stamps[2]), want);
    EXPECT_EQ(StampMicroseconds(stamps[3]), want);
}

TEST(TimeStampNull, GivesMinus5) {
    TestDriver driver("tbase_time", nullptr, 0);
    EXPECT_EQ(driver.GetTimeStamp(nullptr, 0), -5);
}

}  // namespace
}  // namespace qbx::test
