// The attach handler in a program that links the library statically: no
// attach notification will come, so installing the handler is the attach.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/attach.h"

namespace {

std::atomic<int> calls{0};

void CountCall() {
    calls.fetch_add(1);
}

TEST(AttachHandler, LinkedIntoTheProgramItRunsOnceWhenInstalled) {
    calls = 0;
    EXPECT_FALSE(qbx::os::detail::AttachNotificationsArrive());
    qbx::os::AddAttachHandler(&CountCall);
    EXPECT_EQ(1, calls.load());
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, calls.load()) << "a notification runs it again";
    qbx::os::RemoveAttachHandler(&CountCall);
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, calls.load()) << "removed";
}

}  // namespace

namespace {

std::atomic<int> firstCalls{0};
std::atomic<int> secondCalls{0};

void CountFirst() {
    firstCalls.fetch_add(1);
}
void CountSecond() {
    secondCalls.fetch_add(1);
}

// Two parts of the library add their work; each notification runs both, a
// handler added twice runs once per notification, and removing one keeps the other.
TEST(AttachHandler, EveryAddedHandlerRunsAtEachNotification) {
    firstCalls = 0;
    secondCalls = 0;
    ASSERT_TRUE(qbx::os::AddAttachHandler(&CountFirst));
    ASSERT_TRUE(qbx::os::AddAttachHandler(&CountSecond));
    EXPECT_TRUE(qbx::os::AddAttachHandler(&CountFirst)) << "already added";
    EXPECT_EQ(1, firstCalls.load()) << "run once when added, not again";
    EXPECT_EQ(1, secondCalls.load());
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, firstCalls.load());
    EXPECT_EQ(2, secondCalls.load());
    qbx::os::RemoveAttachHandler(&CountFirst);
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, firstCalls.load()) << "removed";
    EXPECT_EQ(3, secondCalls.load()) << "still added";
    qbx::os::RemoveAttachHandler(&CountSecond);
    EXPECT_FALSE(qbx::os::AddAttachHandler(nullptr));
}

}  // namespace
