// Data-arrival notification on the D2XX event structure.

#include <gtest/gtest.h>

#include <future>
#include <time.h>

#include "usb/adapter_fixture.h"

namespace qbx::usbtest {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kDeadlineSeconds = 5;

class UsbNotification : public OneUsbPort {
protected:
    void SetUp() override {
        OneUsbPort::SetUp();
        pthread_cond_init(&event.eCondVar, nullptr);
        pthread_mutex_init(&event.eMutex, nullptr);
        event.iVar = 0;
    }
    void TearDown() override {
        OneUsbPort::TearDown();   // stops the notifier before the event goes
        pthread_cond_destroy(&event.eCondVar);
        pthread_mutex_destroy(&event.eMutex);
    }

    // Waits as a D2XX caller does: until iVar is set or the deadline passes;
    // clears iVar.
    bool WaitForEvent() {
        timespec deadline{};
        // pthread_cond_timedwait takes an absolute time, measured on the realtime clock for a
        // condition made with default attributes.
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kDeadlineSeconds;
        pthread_mutex_lock(&event.eMutex);
        // iVar is tested before each wait, so a signal sent earlier is not lost and a spurious
        // wake-up waits again. A time-out returns non-zero and ends the loop.
        while (event.iVar == 0 && pthread_cond_timedwait(&event.eCondVar, &event.eMutex, &deadline) == 0) {
        }
        const bool signalled = event.iVar != 0;
        // Cleared under the mutex, so the next wait needs a fresh notification.
        event.iVar = 0;
        pthread_mutex_unlock(&event.eMutex);
        return signalled;
    }

    EVENT_HANDLE event{};
};

TEST_F(UsbNotification, ArrivingBytesWakeTheWaiter) {
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR | FT_EVENT_MODEM_STATUS, &event), FT_OK);
    adapter.Write(Bytes(30, 0x10));
    ASSERT_TRUE(WaitForEvent());
    // The event may come with the first bytes, before all 30 are queued, so the count is polled.
    EXPECT_TRUE(Eventually([&] { return QueueSize() == 30; }));
}

TEST_F(UsbNotification, NewBytesNotifyAgainWhileOldOnesWaitUnread) {
    ASSERT_EQ(usb.SetEventNotification(handle, 3, &event), FT_OK);
    adapter.Write(Bytes(5, 1));
    ASSERT_TRUE(WaitForEvent());
    // Lets the first write arrive whole before the second, so that the next wait is for new bytes.
    ASSERT_TRUE(Eventually([&] { return QueueSize() == 5; }));
    adapter.Write(Bytes(25, 2));
    ASSERT_TRUE(WaitForEvent());
    EXPECT_TRUE(Eventually([&] { return QueueSize() == 30; }));
}

TEST_F(UsbNotification, BytesAlreadyWaitingNotifyAtOnce) {
    adapter.Write(Bytes(10, 3));
    // The bytes must be queued before notification is switched on, or this would be an ordinary
    // arrival.
    ASSERT_TRUE(Eventually([&] { return QueueSize() == 10; }));
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &event), FT_OK);
    EXPECT_TRUE(WaitForEvent());
}

TEST_F(UsbNotification, CloseReturnsWhileTheCallerHoldsTheEventMutex) {
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &event), FT_OK);
    // Taken before the bytes are written, so a notifier that wants to signal them has to block on
    // it while Close runs.
    pthread_mutex_lock(&event.eMutex);
    adapter.Write(Bytes(30, 4));
    ASSERT_TRUE(Eventually([&] { return QueueSize() == 30; }));
    auto closing = std::async(std::launch::async, [&] { return usb.Close(handle); });
    const bool returned = closing.wait_for(std::chrono::seconds(kDeadlineSeconds)) == std::future_status::ready;
    // Released before the assertion: a failed one leaves the function, and the future's destructor
    // then waits for Close, which could hang for good on a mutex still held.
    pthread_mutex_unlock(&event.eMutex);
    ASSERT_TRUE(returned);
    EXPECT_EQ(closing.get(), FT_OK);
    // Stops TearDown from closing the handle a second time.
    handle = nullptr;
}

TEST_F(UsbNotification, TheEventCanBeReplacedAndSwitchedOff) {
    EVENT_HANDLE other{};
    pthread_cond_init(&other.eCondVar, nullptr);
    pthread_mutex_init(&other.eMutex, nullptr);
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &other), FT_OK);
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &event), FT_OK);
    // Once switched off, the library no longer touches `other`: it may go.
    ASSERT_EQ(usb.SetEventNotification(handle, 0, nullptr), FT_OK);
    pthread_cond_destroy(&other.eCondVar);
    pthread_mutex_destroy(&other.eMutex);
    // Switching off is not final: the same handle takes an event again, and a single byte is
    // enough to signal it.
    ASSERT_EQ(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &event), FT_OK);
    adapter.Write(Bytes(1, 5));
    EXPECT_TRUE(WaitForEvent());
}

}  // namespace
}  // namespace qbx::usbtest
