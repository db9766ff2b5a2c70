// Events, semaphores and the waits on them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace os = qbx::os;

namespace {

// Long enough never to run out on a loaded machine; the tests end as soon as
// the awaited signal arrives.
constexpr uint32_t kLongWaitMs = 20000;

// Closes its handles at the end of a test.
class Handles {
public:
    // Also runs when a failed ASSERT leaves the test early. Results are ignored, since a test may
    // have stored a handle whose creation was refused.
    ~Handles() {
        for (os::Handle h : handles_) {
            os::CloseHandle(h);
        }
    }
    os::Handle Add(os::Handle h) {
        handles_.push_back(h);
        return h;
    }
    os::Handle Event() { return Add(os::MakeEvent()); }
    os::Handle Semaphore(long initial, long maximum) { return Add(os::MakeSemaphore(initial, maximum)); }

private:
    std::vector<os::Handle> handles_;
};

// A signal on object `index` of a two-object wait, made from another thread
// once the waiter is about to wait.
TEST(WaitObjects, SignalFromAnotherThreadWakesTheWaiter) {
    Handles h;
    // The position in this array is also the result expected from WaitAny: 0 for the event, 1 for
    // the semaphore.
    os::Handle objects[] = {h.Event(), h.Semaphore(0, 10)};
    for (int index = 0; index < 2; ++index) {
        // The signal may come before or after the wait begins; both kinds of object keep it until
        // a wait takes it. `index` is captured by reference, so the thread is joined before the
        // loop advances it.
        std::thread signaller([&] { EXPECT_TRUE(os::SignalWaitObject(objects[index])); });
        EXPECT_EQ(index, os::WaitAny(objects, 2, kLongWaitMs));
        signaller.join();
        EXPECT_EQ(os::kWaitTimeout, os::WaitAny(objects, 2, 0)) << "signal consumed";
    }
}

TEST(WaitObjects, TwoWaitersOnOneSemaphoreReleasedTwiceGetOneCountEach) {
    Handles h;
    const os::Handle semaphore = h.Semaphore(0, 10);
    std::atomic<int> obtained{0};
    auto waiter = [&] {
        if (os::WaitOne(semaphore, kLongWaitMs) == 0) {
            obtained.fetch_add(1);
        }
    };
    std::thread first(waiter);
    std::thread second(waiter);
    // One call adds both counts. A waiter that has not blocked yet still finds its count, so the
    // start order of the threads does not matter.
    ASSERT_TRUE(os::ReleaseSemaphore(semaphore, 2));
    first.join();
    second.join();
    EXPECT_EQ(2, obtained.load());
    // 0 + 2 - 1 - 1 leaves nothing, so neither waiter took less or more than one count.
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(semaphore, 0));
}

TEST(WaitObjects, LowestSignalledIndexWinsAndOthersStaySignalled) {
    Handles h;
    os::Handle objects[] = {h.Event(), h.Semaphore(0, 10), h.Event()};
    // Signalled from the highest index down, so an implementation that served the oldest signal
    // first would report 2 and fail.
    ASSERT_TRUE(os::SetEvent(objects[2]));
    ASSERT_TRUE(os::ReleaseSemaphore(objects[1], 1));
    ASSERT_TRUE(os::SetEvent(objects[0]));
    EXPECT_EQ(0, os::WaitAny(objects, 3, kLongWaitMs));
    // Each wait consumes only the object it reports, so the results run 0, 1, 2 and then time out.
    EXPECT_EQ(1, os::WaitAny(objects, 3, 0));
    EXPECT_EQ(2, os::WaitAny(objects, 3, 0));
    EXPECT_EQ(os::kWaitTimeout, os::WaitAny(objects, 3, 0));
}

// One row: which kind of object, how often it is signalled, and how many waits should then
// succeed.
struct RepeatedSignalCase {
    const char* name;
    bool semaphore;
    int signals;
    int expectedWakes;
};

class RepeatedSignals : public ::testing::TestWithParam<RepeatedSignalCase> {};

TEST_P(RepeatedSignals, CountAsTheObjectKindSays) {
    const RepeatedSignalCase& c = GetParam();
    Handles h;
    const os::Handle object = c.semaphore ? h.Semaphore(0, 10) : h.Event();
    for (int i = 0; i < c.signals; ++i) {
        ASSERT_TRUE(os::SignalWaitObject(object));
    }
    int wakes = 0;
    // A zero timeout takes what is stored without blocking. An event set twice yields one wake
    // because the second set finds it already signalled; a semaphore released three times yields
    // three.
    while (os::WaitOne(object, 0) == 0) {
        ++wakes;
    }
    EXPECT_EQ(c.expectedWakes, wakes);
}

// The row's name becomes part of the test's name, so names must be unique and hold only characters
// that GoogleTest accepts.
INSTANTIATE_TEST_SUITE_P(Kinds, RepeatedSignals,
                         ::testing::Values(RepeatedSignalCase{"EventSetTwice", false, 2, 1},
                                           RepeatedSignalCase{"EventSetOnce", false, 1, 1},
                                           RepeatedSignalCase{"SemaphoreReleasedThrice", true, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WaitObjects, ReleasePastTheMaximumFailsAndChangesNothing) {
    Handles h;
    // The count goes from 1 to 3 through the one valid release of 2. Had a refused release been
    // applied in part, the final drain would not find exactly 3.
    const os::Handle semaphore = h.Semaphore(1, 3);
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, 3));   // 1 + 3 > 3
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, 0));
    EXPECT_FALSE(os::ReleaseSemaphore(semaphore, -1));
    EXPECT_TRUE(os::ReleaseSemaphore(semaphore, 2));    // exactly the maximum
    // On a semaphore this is a release of one, and 3 + 1 would pass the maximum.
    EXPECT_FALSE(os::SignalWaitObject(semaphore));      // at the maximum
    int taken = 0;
    while (os::WaitOne(semaphore, 0) == 0) {
        ++taken;
    }
    EXPECT_EQ(3, taken);
}

// Valid rows have a maximum of at least 1 and an initial count from 0 up to and including that
// maximum.
struct SemaphoreCounts {
    long initial;
    long maximum;
    bool valid;
};

class CreateSemaphoreCounts : public ::testing::TestWithParam<SemaphoreCounts> {};

TEST_P(CreateSemaphoreCounts, AcceptOnlyZeroToMaximum) {
    const SemaphoreCounts& c = GetParam();
    Handles h;
    const os::Handle semaphore = h.Semaphore(c.initial, c.maximum);
    EXPECT_EQ(c.valid, semaphore != os::kNoHandle);
    if (c.valid) {
        // A positive initial count satisfies the first wait at once, giving index 0; an initial
        // count of 0 leaves nothing to take.
        EXPECT_EQ(c.initial > 0 ? 0 : os::kWaitTimeout, os::WaitOne(semaphore, 0));
    }
}

// {5, 5} is the upper edge and passes, {3, 2} starts above its maximum, and {0, 0} fails because a
// maximum of zero could never hold a count.
INSTANTIATE_TEST_SUITE_P(Counts, CreateSemaphoreCounts,
                         ::testing::Values(SemaphoreCounts{0, 1000, true}, SemaphoreCounts{5, 5, true},
                                           SemaphoreCounts{-1, 10, false}, SemaphoreCounts{0, 0, false},
                                           SemaphoreCounts{3, 2, false}, SemaphoreCounts{0, -4, false}));

TEST(WaitObjects, TimeoutZeroOnAnUnsignalledObjectReportsTimeout) {
    Handles h;
    os::Handle objects[] = {h.Event(), h.Semaphore(0, 1)};
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(objects[0], 0));
    EXPECT_EQ(os::kWaitTimeout, os::WaitAny(objects, 2, 0));
    // A short non-zero timeout makes the wait run out rather than merely look at the objects once.
    EXPECT_EQ(os::kWaitTimeout, os::WaitAny(objects, 2, 5));
}

TEST(WaitObjects, StaleAndWrongHandlesFail) {
    // Kept out of Handles because the test closes it itself and then uses the stale value.
    const os::Handle event = os::MakeEvent();
    ASSERT_NE(os::kNoHandle, event);
    ASSERT_TRUE(os::CloseHandle(event));
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(event, 0));
    // A long timeout must not change the answer: a stale handle is a failure, not something to
    // wait for.
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(event, kLongWaitMs));
    EXPECT_FALSE(os::SetEvent(event));
    EXPECT_FALSE(os::SignalWaitObject(event));
    EXPECT_FALSE(os::CloseHandle(event));
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(os::kNoHandle, 0));
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(os::kInvalidDevice, 0));

    Handles h;
    const os::Handle semaphore = h.Semaphore(0, 2);
    const os::Handle live = h.Event();
    EXPECT_FALSE(os::SetEvent(semaphore)) << "not an event";
    EXPECT_FALSE(os::ReleaseSemaphore(live, 1)) << "not a semaphore";
    // The live event is unsignalled, so without the stale entry this wait would time out. One bad
    // handle fails the whole wait.
    os::Handle withStale[] = {live, event};
    EXPECT_EQ(os::kWaitFailed, os::WaitAny(withStale, 2, 0));
}

TEST(WaitObjects, HandleValuesAreNotReused) {
    const os::Handle first = os::MakeEvent();
    ASSERT_TRUE(os::CloseHandle(first));
    const os::Handle second = os::MakeEvent();
    // If the value came back, a holder of the closed handle would silently act on the new object.
    EXPECT_NE(first, second);
    EXPECT_NE(os::kNoHandle, second);
    EXPECT_EQ(os::kWaitFailed, os::WaitOne(first, 0));
    EXPECT_TRUE(os::CloseHandle(second));
}

TEST(WaitObjects, WaitAnyRejectsCountsOutsideOneToEight) {
    Handles h;
    // One element more than the limit, so that even the oversized count passed below describes
    // real, live handles.
    os::Handle objects[os::kMaxWaitObjects + 1];
    for (os::Handle& object : objects) {
        object = h.Event();
    }
    // Only the last permitted index is signalled. The refused waits must leave that signal alone,
    // because the final wait still expects to get 7.
    ASSERT_TRUE(os::SetEvent(objects[7]));
    EXPECT_EQ(os::kWaitFailed, os::WaitAny(objects, 0, 0));
    EXPECT_EQ(os::kWaitFailed, os::WaitAny(objects, os::kMaxWaitObjects + 1, 0));
    EXPECT_EQ(os::kWaitFailed, os::WaitAny(nullptr, 1, 0));
    EXPECT_EQ(7, os::WaitAny(objects, os::kMaxWaitObjects, 0));
}

// Closing an object that another thread waits on ends that wait with a failure.
TEST(WaitObjects, ClosingAnObjectEndsAWaitOnIt) {
    // Not held by Handles, since closing it in mid-test is the point.
    const os::Handle event = os::MakeEvent();
    std::mutex lock;
    std::condition_variable changed;
    // `waiting`, `result` and `done` are guarded by `lock`; `changed` announces changes to the two
    // flags.
    bool waiting = false;
    // Starts as 0, which a successful wait would return, so only the waiter can store the failure
    // that is checked at the end.
    int result = 0;
    bool done = false;
    std::thread waiter([&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            waiting = true;
        }
        changed.notify_all();
        // Waits without holding `lock`; otherwise the test thread could not see `waiting` and get
        // as far as closing the event.
        const int r = os::WaitOne(event, os::kInfinite);
        std::lock_guard<std::mutex> guard(lock);
        result = r;
        done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(20), [&] { return waiting; }));
    }
    // Whether the waiter has blocked yet or not, its wait must fail.
    ASSERT_TRUE(os::CloseHandle(event));
    {
        std::unique_lock<std::mutex> held(lock);
        EXPECT_TRUE(changed.wait_for(held, std::chrono::seconds(20), [&] { return done; }));
    }
    waiter.join();
    EXPECT_EQ(os::kWaitFailed, result);
}

// Many signals from one thread and waits on another: every semaphore count
// arrives exactly once, none is lost.
TEST(WaitObjects, NoSignalIsLostUnderLoad) {
    constexpr int kSignals = 20000;
    Handles h;
    // The maximum equals the number of releases, so none is refused even if the waiter takes
    // nothing until the end. The event comes first so that it wins over counts still waiting.
    os::Handle objects[] = {h.Event(), h.Semaphore(0, kSignals)};
    std::thread signaller([&] {
        for (int i = 0; i < kSignals; ++i) {
            ASSERT_TRUE(os::ReleaseSemaphore(objects[1], 1));
        }
        // Set after the last release: once the waiter gets index 0, all counts have been released
        // and the final drain can find whatever is left.
        ASSERT_TRUE(os::SetEvent(objects[0]));
    });
    int counted = 0;
    for (;;) {
        const int index = os::WaitAny(objects, 2, kLongWaitMs);
        // Turns a timeout or a failed wait into a test failure instead of counting it as a signal.
        ASSERT_GE(index, 0);
        if (index == 0) {
            break;
        }
        ++counted;
    }
    signaller.join();
    while (os::WaitOne(objects[1], 0) == 0) {
        ++counted;   // counts released just before the stop event
    }
    EXPECT_EQ(kSignals, counted);
}

TEST(SleepUnlessStopped, EndsEarlyWhenSignalledFromAnotherThread) {
    Handles h;
    const os::Handle stop = h.Event();
    std::thread stopper([&] { EXPECT_TRUE(os::SetEvent(stop)); });
    // True whether the event is set before or during the sleep, because the event stays signalled
    // until a wait consumes it.
    EXPECT_TRUE(os::SleepUnlessStopped(stop, kLongWaitMs));
    stopper.join();
    EXPECT_EQ(os::kWaitTimeout, os::WaitOne(stop, 0)) << "stop signal consumed";
}

TEST(SleepUnlessStopped, ReportsFalseWhenTheTimeRunsOut) {
    Handles h;
    // Nobody signals this event, so the full millisecond passes.
    EXPECT_FALSE(os::SleepUnlessStopped(h.Event(), 1));
    EXPECT_FALSE(os::SleepUnlessStopped(os::kNoHandle, 1)) << "no stop event: a plain sleep";
}

}  // namespace
