// The D2XX event bridge and foreign handles of the platform layer.
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "platform/platform.h"
#include "qbxusb/qbxusb.h"

namespace os = qbx::os;

namespace {

constexpr uint32_t kWaitMs = 20000;

// Signals the event as a D2XX library does; `setFlag`: libqbxusb also sets iVar.
void SignalLikeD2xx(void* address, bool setFlag) {
    EVENT_HANDLE* event = static_cast<EVENT_HANDLE*>(address);
    pthread_mutex_lock(&event->eMutex);
    if (setFlag) event->iVar = 1;
    pthread_cond_signal(&event->eCondVar);
    pthread_mutex_unlock(&event->eMutex);
}

TEST(D2xxEvent, EachSignalSetsThePlatformEvent) {
    os::D2xxEvent* event = os::OpenD2xxEvent();
    ASSERT_NE(event, nullptr);
    const os::Handle handle = os::D2xxEventHandle(event);
    for (bool setFlag : {true, false}) {
        std::thread signaller([&] { SignalLikeD2xx(os::D2xxEventAddress(event), setFlag); });
        // The bridge may not be waiting yet when the plain signal comes; the
        // flag covers that, and a plain signal is repeated until it is seen.
        int index = os::WaitOne(handle, setFlag ? kWaitMs : 50);
        signaller.join();
        while (index != 0 && !setFlag) {
            SignalLikeD2xx(os::D2xxEventAddress(event), false);
            index = os::WaitOne(handle, 50);
        }
        EXPECT_EQ(index, 0);
    }
    os::CloseD2xxEvent(event);
}

TEST(D2xxEvent, ASignalGivenBeforeTheBridgeWaitsIsNotLost) {
    for (int round = 0; round < 20; ++round) {
        os::D2xxEvent* event = os::OpenD2xxEvent();
        ASSERT_NE(event, nullptr);
        SignalLikeD2xx(os::D2xxEventAddress(event), true);
        EXPECT_EQ(os::WaitOne(os::D2xxEventHandle(event), kWaitMs), 0);
        os::CloseD2xxEvent(event);
    }
}

TEST(D2xxEvent, AStopEventAndTheBridgedEventWaitTogether) {
    os::D2xxEvent* event = os::OpenD2xxEvent();
    ASSERT_NE(event, nullptr);
    const os::Handle stop = os::MakeEvent();
    const os::Handle both[2] = {stop, os::D2xxEventHandle(event)};
    EXPECT_EQ(os::WaitAny(both, 2, 0), os::kWaitTimeout);
    os::SetEvent(stop);
    EXPECT_EQ(os::WaitAny(both, 2, kWaitMs), 0);
    os::CloseHandle(stop);
    os::CloseD2xxEvent(event);
    os::CloseD2xxEvent(nullptr);   // harmless
    EXPECT_EQ(os::D2xxEventAddress(nullptr), nullptr);
}

TEST(ForeignHandles, StandForAPointerUntilClosed) {
    int object = 0;
    const os::Handle handle = os::AddForeignHandle(&object);
    ASSERT_NE(handle, os::kNoHandle);
    EXPECT_EQ(os::ForeignPointer(handle), &object);
    EXPECT_FALSE(os::SetEvent(handle)) << "not a wait object";
    EXPECT_TRUE(os::CloseHandle(handle));
    EXPECT_EQ(os::ForeignPointer(handle), nullptr);
    const os::Handle event = os::MakeEvent();
    EXPECT_EQ(os::ForeignPointer(event), nullptr) << "another kind of handle";
    os::CloseHandle(event);
}

}  // namespace
