// The counting-semaphore objects over the platform semaphores.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include <qbxl2/objects.h>
#include <qbxl2/result_codes.h>

namespace {

// A copy would share (and close twice) the semaphore handle.
TEST(SynchObject, CannotBeCopied)
{
    // These conditions are checked while compiling, so a copyable class stops the build. SUCCEED
    // merely gives the test a body at run time.
    static_assert(!std::is_copy_constructible<CWin32SynchObject>::value, "copy");
    static_assert(!std::is_copy_assignable<CWin32SynchObject>::value, "assignment");
    static_assert(!std::is_copy_constructible<CSynchObject>::value, "copy");
    static_assert(!std::is_copy_assignable<CSynchObject>::value, "assignment");
    SUCCEED();
}

TEST(SynchObject, WaitTimesOutUntilReleased)
{
    CSynchObject semaphore(0, 1000);
    // An ASSERT, because without a handle the calls below return a different code and their
    // failures would mislead.
    ASSERT_NE(semaphore.handle, QBX_NO_HANDLE);
    // A timeout of 0 polls without blocking, so QBX_E_TIMEOUT here means that the count is 0. The
    // other tests use the same probe.
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);
    EXPECT_EQ(semaphore.Release(1), QBX_OK);
    EXPECT_EQ(semaphore.Wait(0), QBX_OK);
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);
}

TEST(SynchObject, ShortTimeoutRunsOut)
{
    CSynchObject semaphore;
    // Goes through a wait that really blocks, unlike the polls with 0. No elapsed time is checked,
    // so a slow machine cannot fail it.
    EXPECT_EQ(semaphore.Wait(20), QBX_E_TIMEOUT);
}

TEST(SynchObject, InitialCountIsAvailable)
{
    CSynchObject semaphore(2, 5);
    EXPECT_EQ(semaphore.Wait(0), QBX_OK);
    EXPECT_EQ(semaphore.Wait(0), QBX_OK);
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);
}

TEST(SynchObject, ReleasePastTheMaximumIsRefusedAndChangesNothing)
{
    CWin32SynchObject semaphore;    // (0, 1)
    // A release is taken whole or not at all: 2 does not fit under the maximum of 1, and it is not
    // trimmed to 1.
    EXPECT_EQ(semaphore.Release(2), QBX_E_SEMAPHORE);
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);    // still 0
    EXPECT_EQ(semaphore.Release(1), QBX_OK);
    EXPECT_EQ(semaphore.Release(1), QBX_E_SEMAPHORE);
    EXPECT_EQ(semaphore.Wait(0), QBX_OK);           // exactly 1
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);
}

TEST(SynchObject, DefaultMaximumIsAThousand)
{
    CSynchObject semaphore;
    // Starting from 0, a single release may fill the semaphore exactly to its maximum; one more is
    // refused.
    EXPECT_EQ(semaphore.Release(1000), QBX_OK);
    EXPECT_EQ(semaphore.Release(1), QBX_E_SEMAPHORE);
}

TEST(SynchObject, NonPositiveReleaseIsRefused)
{
    CSynchObject semaphore;
    EXPECT_EQ(semaphore.Release(0), QBX_E_SEMAPHORE);
    EXPECT_EQ(semaphore.Release(-1), QBX_E_SEMAPHORE);
    // Shows that the refused releases left the count at 0.
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);
}

TEST(SynchObject, FailedCreationLeavesNoHandle)
{
    // An initial count above the maximum, a negative initial count and a maximum of 0.
    const long counts[][2] = {{2, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : counts) {
        CWin32SynchObject semaphore(c[0], c[1]);
        EXPECT_EQ(semaphore.handle, QBX_NO_HANDLE) << c[0] << "/" << c[1];
        // An object without a handle answers with the null-pointer code, which callers can tell
        // from QBX_E_SEMAPHORE, the answer to a refused call.
        EXPECT_EQ(semaphore.Wait(0), QBX_E_NULL_POINTER);
        EXPECT_EQ(semaphore.Release(1), QBX_E_NULL_POINTER);
    }
}

TEST(SynchObject, EachObjectHasItsOwnHandle)
{
    CSynchObject a, b;
    EXPECT_NE(a.handle, b.handle);
    // If both objects were backed by one semaphore, this release would let the wait on b succeed.
    ASSERT_EQ(a.Release(1), QBX_OK);
    EXPECT_EQ(b.Wait(0), QBX_E_TIMEOUT);
}

// Timeouts of 32 bits all ones and beyond mean "no limit"; with a count
// available they return at once.
TEST(SynchObject, UnlimitedTimeoutsObtainAnAvailableCount)
{
    // Two counts for two waits; a third unlimited wait would block for good. Where unsigned long
    // has 64 bits, ULONG_MAX lies beyond the 32-bit value; elsewhere both are the same number.
    CSynchObject semaphore(2, 2);
    EXPECT_EQ(semaphore.Wait(0xFFFFFFFFul), QBX_OK);
    EXPECT_EQ(semaphore.Wait(ULONG_MAX), QBX_OK);
}

TEST(SynchObject, ReleaseFromAnotherThreadWakesAWait)
{
    CSynchObject semaphore;
    std::mutex mutex;
    std::condition_variable started;
    bool waiting = false;
    // The async policy forces a thread of its own; a deferred call would not start until get. The
    // future's destructor waits for that thread, so the finite timeout inside keeps a failed
    // assertion from hanging the run.
    auto waiter = std::async(std::launch::async, [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            waiting = true;
        }
        started.notify_one();
        return semaphore.Wait(30000);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notification sent before this wait began as well as spurious
        // wake-ups.
        ASSERT_TRUE(started.wait_for(lock, std::chrono::seconds(30), [&] { return waiting; }));
    }
    // The flag tells that the thread is about to wait, not that it is already blocked. The result
    // is the same either way, because a release that comes first stays in the count.
    EXPECT_EQ(semaphore.Release(1), QBX_OK);
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiter.get(), QBX_OK);
    EXPECT_EQ(semaphore.Wait(0), QBX_E_TIMEOUT);    // the release was consumed
}

}  // namespace

#include "platform/platform.h"

namespace {

// A handle the operating system no longer knows: the calls fail as refused.
TEST(SynchObject, StaleHandleIsRefused)
{
    // One count is available, so the failing wait below is due to the handle and not to an empty
    // semaphore.
    CSynchObject semaphore(1, 1);
    // Closes the handle but leaves its value in the object. The calls thus get past the check for
    // a missing handle and are refused by the system.
    ASSERT_TRUE(qbx::os::CloseHandle(semaphore.handle));
    EXPECT_EQ(semaphore.Wait(0), QBX_E_SEMAPHORE);
    EXPECT_EQ(semaphore.Release(1), QBX_E_SEMAPHORE);
}

}  // namespace
