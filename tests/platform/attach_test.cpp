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
    qbx::os::SetAttachHandler(&CountCall);
    EXPECT_EQ(1, calls.load());
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, calls.load()) << "a notification runs it again";
    qbx::os::SetAttachHandler(nullptr);
    qbx::os::detail::NotifyAttach();
    EXPECT_EQ(2, calls.load()) << "removed";
}

}  // namespace
