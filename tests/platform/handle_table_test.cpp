// The handle table: handles whose fast slot another live handle holds, and
// lookups racing with closes.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

namespace os = qbx::os;

// More live handles than the table has slots: some share a slot and are kept
// beside it; every one is found, signalled and closed exactly once.
TEST(HandleTable, HandlesBeyondTheSlotCountAreAllFoundAndClosedOnce) {
    constexpr int kCount = 3000;
    std::vector<os::Handle> events;
    for (int i = 0; i < kCount; ++i) {
        const os::Handle event = os::MakeEvent();
        ASSERT_NE(event, os::kNoHandle);
        events.push_back(event);
    }
    for (os::Handle event : events) {
        ASSERT_TRUE(os::SetEvent(event));
        ASSERT_EQ(os::WaitOne(event, 0), 0);
    }
    // Close every other one first, so slots empty while neighbours live.
    for (size_t i = 0; i < events.size(); i += 2) EXPECT_TRUE(os::CloseHandle(events[i]));
    for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(os::SetEvent(events[i]), i % 2 == 1);
    for (size_t i = 1; i < events.size(); i += 2) EXPECT_TRUE(os::CloseHandle(events[i]));
    for (os::Handle event : events) EXPECT_FALSE(os::CloseHandle(event));
}

// Signals from several threads while the handle is closed: each signal either
// reaches the live event or fails cleanly; none succeeds after the close.
TEST(HandleTable, SignalsRacingACloseSucceedOrFailCleanly) {
    for (int round = 0; round < 50; ++round) {
        const os::Handle event = os::MakeEvent();
        ASSERT_NE(event, os::kNoHandle);
        std::atomic<bool> closed{false};
        std::atomic<int> afterClose{0};
        std::vector<std::thread> signallers;
        for (int t = 0; t < 3; ++t) {
            signallers.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    const bool wasClosed = closed.load();
                    if (os::SetEvent(event) && wasClosed) afterClose.fetch_add(1);
                }
            });
        }
        EXPECT_TRUE(os::CloseHandle(event));
        closed.store(true);
        for (std::thread& t : signallers) t.join();
        EXPECT_EQ(afterClose.load(), 0);
        EXPECT_FALSE(os::SetEvent(event));
    }
}

}  // namespace
