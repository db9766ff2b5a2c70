// Threads behind handles, the tick count and local time.

#include <gtest/gtest.h>

#include "support/environment.h"

#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace os = qbx::os;

namespace {

// What a started thread sees of itself.
struct ThreadProbe {
    std::atomic<os::Handle> self{os::kNoHandle};
    std::atomic<bool> ran{false};
    std::atomic<bool> sawItselfCurrent{false};
    std::atomic<bool> selfJoinFailed{false};
    os::Handle release = os::kNoHandle;   // an event the thread waits for before it checks
};

long ProbeProc(void* argument) {
    auto* probe = static_cast<ThreadProbe*>(argument);
    probe->ran = true;
    if (os::WaitOne(probe->release, 20000) == 0) {
        probe->sawItselfCurrent = os::IsCurrentThread(probe->self);
        probe->selfJoinFailed = !os::JoinThread(probe->self);
    }
    return 7;
}

TEST(Threads, StartJoinAndIsCurrentThread) {
    ThreadProbe probe;
    probe.release = os::MakeEvent();
    const os::Handle thread = os::StartThread(&ProbeProc, &probe);
    ASSERT_NE(os::kNoHandle, thread);
    os::RaiseThreadPriority(thread);   // best effort; must not disturb the thread
    probe.self = thread;
    EXPECT_FALSE(os::IsCurrentThread(thread));
    ASSERT_TRUE(os::SetEvent(probe.release));
    EXPECT_TRUE(os::JoinThread(thread));
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(probe.sawItselfCurrent);
    EXPECT_TRUE(probe.selfJoinFailed) << "a thread cannot join itself";
    EXPECT_TRUE(os::JoinThread(thread)) << "a second join finds the thread ended";
    EXPECT_TRUE(os::CloseHandle(thread));
    EXPECT_FALSE(os::JoinThread(thread));
    EXPECT_FALSE(os::IsCurrentThread(thread));
    os::CloseHandle(probe.release);
}

TEST(Threads, UnknownAndWrongHandlesAreRefused) {
    EXPECT_FALSE(os::JoinThread(os::kNoHandle));
    EXPECT_EQ(os::kNoHandle, os::StartThread(nullptr, nullptr));
    const os::Handle event = os::MakeEvent();
    EXPECT_FALSE(os::JoinThread(event));
    EXPECT_FALSE(os::IsCurrentThread(event));
    os::RaiseThreadPriority(event);
    os::CloseHandle(event);
}

// A thread whose handle is closed without a join keeps running and ends on its own.
struct DetachedRun {
    std::mutex lock;
    std::condition_variable changed;
    bool go = false;
    bool finished = false;
};

long DetachedProc(void* argument) {
    auto* run = static_cast<DetachedRun*>(argument);
    std::unique_lock<std::mutex> held(run->lock);
    run->changed.wait_for(held, std::chrono::seconds(20), [&] { return run->go; });
    run->finished = true;
    run->changed.notify_all();
    return 0;
}

TEST(Threads, ClosingAnUnjoinedThreadDetachesIt) {
    DetachedRun run;
    const os::Handle thread = os::StartThread(&DetachedProc, &run);
    ASSERT_NE(os::kNoHandle, thread);
    ASSERT_TRUE(os::CloseHandle(thread));
    EXPECT_FALSE(os::JoinThread(thread));
    std::unique_lock<std::mutex> held(run.lock);
    run.go = true;
    run.changed.notify_all();
    EXPECT_TRUE(run.changed.wait_for(held, std::chrono::seconds(20), [&] { return run.finished; }));
}

// Two threads join the same thread while a third closes its handle: both
// joins report the end, nothing is joined twice.
TEST(Threads, ConcurrentJoinsAndCloseAreSafe) {
    ThreadProbe probe;
    probe.release = os::MakeEvent();
    const os::Handle thread = os::StartThread(&ProbeProc, &probe);
    ASSERT_NE(os::kNoHandle, thread);
    std::atomic<int> joined{0};
    auto joiner = [&] {
        if (os::JoinThread(thread)) {
            joined.fetch_add(1);
        }
    };
    std::thread first(joiner);
    std::thread second(joiner);
    ASSERT_TRUE(os::SetEvent(probe.release));
    first.join();
    second.join();
    EXPECT_TRUE(os::CloseHandle(thread));
    EXPECT_EQ(2, joined.load());
    os::CloseHandle(probe.release);
}

// What a second thread sees of the handle of a first one that was joined but
// whose handle is still open. The C library hands out the identity of a
// joined thread to the next new one, so that identity alone must not make the
// second thread "current" for the old handle.
struct JoinedHandleProbe {
    os::Handle joined = os::kNoHandle;
    std::atomic<bool> current{true};
    std::atomic<bool> joinSucceeded{false};
};

long EmptyProc(void*) { return 0; }

long JoinedHandleProc(void* argument) {
    auto* probe = static_cast<JoinedHandleProbe*>(argument);
    probe->current = os::IsCurrentThread(probe->joined);
    probe->joinSucceeded = os::JoinThread(probe->joined);
    return 0;
}

TEST(Threads, AJoinedThreadIsNotCurrentForALaterThread) {
    constexpr int kRounds = 8;   // the identity is usually reused at once
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        JoinedHandleProbe probe;
        probe.joined = os::StartThread(&EmptyProc, nullptr);
        ASSERT_NE(os::kNoHandle, probe.joined);
        ASSERT_TRUE(os::JoinThread(probe.joined));
        const os::Handle later = os::StartThread(&JoinedHandleProc, &probe);
        ASSERT_NE(os::kNoHandle, later);
        ASSERT_TRUE(os::JoinThread(later));
        EXPECT_FALSE(probe.current);
        EXPECT_TRUE(probe.joinSucceeded) << "a join after the end succeeds at once";
        EXPECT_TRUE(os::CloseHandle(later));
        EXPECT_TRUE(os::CloseHandle(probe.joined));
    }
}

TEST(Time, TickCountDoesNotGoBackwards) {
    const uint32_t start = os::TickCount();
    uint32_t previous = start;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while (std::chrono::steady_clock::now() < until) {
        const uint32_t now = os::TickCount();
        EXPECT_LE(static_cast<uint32_t>(previous - start), static_cast<uint32_t>(now - start));
        previous = now;
    }
    // The tick and the steady clock are the same clock: 20 ms later it has
    // advanced by at least 19 whole milliseconds.
    const uint32_t end = os::TickCount();
    EXPECT_LE(static_cast<uint32_t>(previous - start), static_cast<uint32_t>(end - start));
    EXPECT_GE(static_cast<uint32_t>(end - start), 19u);
}

TEST(Time, CalendarTimeIsTheSystemClock) {
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    const int64_t now = os::CalendarTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
}

TEST(Time, MicrosecondTickAndCalendarMappingAgreeWithTheSystemClocks) {
    const int64_t before = static_cast<int64_t>(::time(nullptr));
    const uint64_t tick = os::TickMicroseconds();
    EXPECT_LE(os::TickCount() - static_cast<uint32_t>(tick / 1000), 5u) << "same clock";
    const int64_t calendar = os::CalendarMicrosecondsAt(tick);
    EXPECT_GE(calendar / 1000000, before - 1);
    EXPECT_LE(calendar / 1000000, before + 5);
    EXPECT_EQ(os::CalendarMicrosecondsAt(tick + 1234567) - calendar, 1234567) << "one mapping";
}

// The test hook replaces both clocks; the mapping is taken anew from the hook
// and stays when the calendar alone is stepped; removing it restores the system.
TEST(Time, ClockSourceForTestingReplacesTickAndCalendar) {
    struct Fixed final : os::ClockSource {
        uint64_t tick = 0x1'0000'0123'4567ull;   // past 2^32 ms, to see the wrap
        int64_t calendar = int64_t{1706745598} * 1000000 + 999999;
        uint64_t TickMicroseconds() override { return tick; }
        int64_t CalendarMicroseconds() override { return calendar; }
    } fixed;
    os::SetClockSourceForTesting(&fixed);
    EXPECT_EQ(os::TickMicroseconds(), fixed.tick);
    EXPECT_EQ(os::TickCount(), static_cast<uint32_t>(fixed.tick / 1000));
    EXPECT_EQ(os::CalendarTime(), 1706745598);
    EXPECT_EQ(os::CalendarMicrosecondsAt(fixed.tick + 1), fixed.calendar + 1);
    fixed.calendar += 5000000;
    EXPECT_EQ(os::CalendarTime(), 1706745603);
    EXPECT_EQ(os::CalendarMicrosecondsAt(fixed.tick), fixed.calendar - 5000000);
    fixed.calendar = -1;   // just before the epoch: the second before it
    EXPECT_EQ(os::CalendarTime(), -1);
    os::SetClockSourceForTesting(nullptr);
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    EXPECT_LE(std::abs(os::CalendarMicrosecondsAt(os::TickMicroseconds()) / 1000000 - now), 2);
}

// Runs a test body with TZ=UTC and restores the previous zone.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = getenv("TZ");
        hadZone_ = zone != nullptr;
        if (hadZone_) {
            savedZone_ = zone;
        }
        qbx::test::SetVariable("TZ", "UTC");
        tzset();
    }
    void TearDown() override {
        if (hadZone_) {
            qbx::test::SetVariable("TZ", savedZone_.c_str());
        } else {
            qbx::test::UnsetVariable("TZ");
        }
        tzset();
    }

private:
    bool hadZone_ = false;
    std::string savedZone_;
};

struct LocalTimeCase {
    int64_t calendarTime;
    os::LocalTime expected;
};

TEST_F(UtcZone, ToLocalTimeGivesFourDigitYearsAndMonthsFromOne) {
    const LocalTimeCase cases[] = {
        {1705314645, {2024, 1, 15, 10, 30, 45}},    // a January day
        {946684799, {1999, 12, 31, 23, 59, 59}},    // the last second of 1999
        {0, {1970, 1, 1, 0, 0, 0}},
        {0, {1970, 1, 1, 0, 0, 0}},                 // the same second again
        {1705314646, {2024, 1, 15, 10, 30, 46}},    // the next second after a repeat
        {1705314645, {2024, 1, 15, 10, 30, 45}},
    };
    for (const LocalTimeCase& c : cases) {
        SCOPED_TRACE(c.calendarTime);
        os::LocalTime t{};
        ASSERT_TRUE(os::ToLocalTime(c.calendarTime, &t));
        EXPECT_EQ(c.expected.year, t.year);
        EXPECT_EQ(c.expected.month, t.month);
        EXPECT_EQ(c.expected.day, t.day);
        EXPECT_EQ(c.expected.hour, t.hour);
        EXPECT_EQ(c.expected.minute, t.minute);
        EXPECT_EQ(c.expected.second, t.second);
    }
    EXPECT_FALSE(os::ToLocalTime(0, nullptr));
}

}  // namespace
