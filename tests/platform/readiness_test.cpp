// A readiness source attached to a wait object: the wait ends when the source
// has data, also for a wait that began before the source was attached, and
// signals still work beside it. The source here is a pipe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/platform.h"
#include "platform/readiness.h"
#include "support/deadline.h"

namespace qbx::os {
namespace {

using namespace std::chrono_literals;

// The least a source needs here: an object kind and a descriptor that becomes readable when data
// is waiting.
class PipeSource final : public detail::ReadySource {
public:
    PipeSource(int readEnd) : ReadySource(detail::ObjectKind::kCanSocket), fd_(readEnd) {}
    int Descriptor() const override { return fd_; }

private:
    // Borrowed from the fixture, which closes it; the source has no destructor that does.
    int fd_;
};

class Readiness : public ::testing::Test {
protected:
    // The pipe comes first because the source is built from its read end. A failed ASSERT here
    // skips the test body, but gtest still runs TearDown.
    void SetUp() override {
        ASSERT_EQ(::pipe(fds_), 0);
        source_ = detail::AddObject(std::make_shared<PipeSource>(fds_[0]));
        event_ = MakeEvent();
        ASSERT_NE(source_, kNoHandle);
        ASSERT_NE(event_, kNoHandle);
    }
    void TearDown() override {
        // The handles go before the descriptors, so the source never outlives its pipe end; the
        // system may give a closed descriptor number to something else.
        CloseHandle(event_);
        CloseHandle(source_);
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    void Write() { ASSERT_EQ(::write(fds_[1], "x", 1), 1); }
    // Takes back the single byte of one Write. The pipe is in blocking mode, so calling this with
    // nothing written would hang the test.
    void Drain() {
        char byte;
        ASSERT_EQ(::read(fds_[0], &byte, 1), 1);
    }

    // Index 0 is the read end and index 1 the write end, as pipe() fills them.
    int fds_[2] = {-1, -1};
    Handle source_ = kNoHandle;
    Handle event_ = kNoHandle;
};

// The event is never set here, so each result of 0 comes from the byte in the pipe, and removing
// that byte brings the timeout back.
TEST_F(Readiness, DataOnTheSourceEndsTheWaitWithoutConsumingIt) {
    ASSERT_TRUE(AttachReadiness(event_, source_));
    EXPECT_EQ(WaitOne(event_, 0), kWaitTimeout);
    Write();
    EXPECT_EQ(WaitOne(event_, 0), 0);
    EXPECT_EQ(WaitOne(event_, 0), 0) << "level-triggered: the data is still there";
    Drain();
    EXPECT_EQ(WaitOne(event_, 20), kWaitTimeout);
}

TEST_F(Readiness, ABlockedWaitWakesWhenDataArrives) {
    ASSERT_TRUE(AttachReadiness(event_, source_));
    const Handle stop = MakeEvent();
    // WaitAny reports a position in this array: stop is never signalled, so the expected result is
    // 1, the place of event_.
    const Handle set[2] = {stop, event_};
    auto waiting = std::async(std::launch::async, [&] { return WaitAny(set, 2, kInfinite); });
    // Still blocked after the quiet period, which shows that the later write is what ends the
    // wait.
    EXPECT_EQ(waiting.wait_for(test::kQuietPeriod), std::future_status::timeout);
    Write();
    ASSERT_EQ(waiting.wait_for(test::kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 1);
    CloseHandle(stop);
}

TEST_F(Readiness, AttachingWakesAWaitThatBeganWithoutTheSource) {
    // The byte is in the pipe before the wait begins, so attaching is the only change that can
    // wake it. A wait that looked for sources only at its start would sleep on.
    Write();
    auto waiting = std::async(std::launch::async, [&] { return WaitOne(event_, kInfinite); });
    EXPECT_EQ(waiting.wait_for(test::kQuietPeriod), std::future_status::timeout);
    ASSERT_TRUE(AttachReadiness(event_, source_));
    ASSERT_EQ(waiting.wait_for(test::kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
}

// Nothing is written to the pipe, so only the signal can end this wait. Unlike pipe data, it is
// used up by the wait it ends.
TEST_F(Readiness, ASignalStillEndsAWaitOnASource) {
    ASSERT_TRUE(AttachReadiness(event_, source_));
    auto waiting = std::async(std::launch::async, [&] { return WaitOne(event_, kInfinite); });
    EXPECT_EQ(waiting.wait_for(test::kQuietPeriod), std::future_status::timeout);
    ASSERT_TRUE(SetEvent(event_));
    ASSERT_EQ(waiting.wait_for(test::kDeadline), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 0);
    EXPECT_EQ(WaitOne(event_, 0), kWaitTimeout) << "the signal was consumed";
}

TEST_F(Readiness, DetachedOrInvalidSources) {
    ASSERT_TRUE(AttachReadiness(event_, source_));
    // Passing kNoHandle as the source detaches the current one and counts as success.
    ASSERT_TRUE(AttachReadiness(event_, kNoHandle));
    // The byte stays unread, so a source that was still attached would end the next wait with 0.
    Write();
    EXPECT_EQ(WaitOne(event_, 20), kWaitTimeout) << "detached";
    EXPECT_FALSE(AttachReadiness(event_, event_)) << "an event is no source";
    EXPECT_FALSE(AttachReadiness(source_, source_)) << "a source is no wait object";
    EXPECT_FALSE(AttachReadiness(0x7FFFFFF0u, source_));
}

TEST_F(Readiness, ATimedWaitOnASourceTimesOut) {
    ASSERT_TRUE(AttachReadiness(event_, source_));
    EXPECT_EQ(WaitOne(event_, 30), kWaitTimeout);
    // The data is there before the second wait starts, so that wait returns 0 where the first ran
    // out its 30.
    Write();
    EXPECT_EQ(WaitOne(event_, 30), 0);
}

}  // namespace
}  // namespace qbx::os
