// Several threads on the same library at once: opens, closes, status calls
// and transfers on two ports, and calls with handles closed under them.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "usb/usb_test_support.h"

namespace qbx::usbtest {
namespace {

// Adapters are picked by i % 2, so four threads put two on each port and their opens can collide.
constexpr int kThreads = 4;
constexpr int kRounds = 200;

bool Expected(FT_STATUS status) {
    // Busy (the other thread has the port) or closed under us are the only failures.
    return status == FT_OK || status == FT_DEVICE_NOT_OPENED || status == FT_INVALID_HANDLE ||
           status == FT_IO_ERROR;
}

// Each round either finds the port busy and is skipped, or runs open, status, write, read and
// close. Wrong codes are added to the shared counter, which the test checks once after the joins.
void OpenUseClose(const D2xx& usb, int adapter, std::atomic<int>& unexpected) {
    for (int round = 0; round < kRounds; ++round) {
        FT_HANDLE handle = nullptr;
        const FT_STATUS opened = usb.Open(adapter, &handle);
        if (opened != FT_OK) {
            unexpected += opened == FT_DEVICE_NOT_OPENED ? 0 : 1;
            continue;
        }
        DWORD rx = 0, tx = 0, events = 0, done = 0;
        unsigned char frame[30] = {};
        unexpected += Expected(usb.GetStatus(handle, &rx, &tx, &events)) ? 0 : 1;
        unexpected += Expected(usb.Write(handle, frame, sizeof frame, &done)) ? 0 : 1;
        // Asks for no more than GetStatus reported and the buffer can hold.
        unexpected += Expected(usb.Read(handle, frame, rx < sizeof frame ? rx : sizeof frame, &done)) ? 0 : 1;
        unexpected += usb.Close(handle) == FT_OK ? 0 : 1;
        // Another thread may have opened the same port by now. Its handle must not equal this old
        // one, or this call would close it.
        unexpected += usb.Close(handle) == FT_INVALID_HANDLE ? 0 : 1;
    }
}

TEST(UsbConcurrency, OpensClosesAndTransfersFromSeveralThreads) {
    PseudoTerminal first;
    PseudoTerminal second;
    const std::string list = first.SlavePath() + ":" + second.SlavePath();
    EnvSetting ports("QBX_USB_PORTS", list.c_str());
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "10");
    const D2xx& usb = D2xx::Usb();
    std::atomic<int> unexpected{0};
    std::atomic<bool> stop{false};
    // The adapters' side drains what the threads write.
    std::thread drain([&] {
        while (!stop.load()) {
            first.Read(4096, 5);
            second.Read(4096, 5);
        }
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] { OpenUseClose(usb, i % 2, unexpected); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Set only after the workers have joined, so the pseudo-terminals are drained for as long as
    // anyone writes to them.
    stop.store(true);
    drain.join();
    EXPECT_EQ(unexpected.load(), 0);
    for (int adapter = 0; adapter < 2; ++adapter) {
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(usb.Open(adapter, &handle), FT_OK) << "every close released its port";
        EXPECT_EQ(usb.Close(handle), FT_OK);
    }
}

TEST(UsbConcurrency, CallsOnAHandleClosedByAnotherThreadFailCleanly) {
    PseudoTerminal adapter;
    EnvSetting ports("QBX_USB_PORTS", adapter.SlavePath().c_str());
    // The test sends nothing from the adapter's side, so the reads below can't count on any bytes;
    // a short time-out keeps the rounds quick.
    EnvSetting timeout("QBX_USB_READ_TIMEOUT_MS", "10");
    const D2xx& usb = D2xx::Usb();
    EVENT_HANDLE event{};
    pthread_cond_init(&event.eCondVar, nullptr);
    pthread_mutex_init(&event.eMutex, nullptr);
    std::atomic<int> unexpected{0};
    for (int round = 0; round < kRounds / 4; ++round) {
        FT_HANDLE handle = nullptr;
        ASSERT_EQ(usb.Open(0, &handle), FT_OK);
        // Captures `handle` by reference, so the join below has to come before the round ends and
        // the variable goes away.
        std::thread user([&] {
            DWORD rx = 0, tx = 0, events = 0, got = 0;
            unsigned char buffer[30];
            for (int i = 0; i < 20; ++i) {
                unexpected += Expected(usb.SetEventNotification(handle, FT_EVENT_RXCHAR, &event)) ? 0 : 1;
                unexpected += Expected(usb.GetStatus(handle, &rx, &tx, &events)) ? 0 : 1;
                unexpected += Expected(usb.Read(handle, buffer, sizeof buffer, &got)) ? 0 : 1;
            }
        });
        // Nothing orders this against the user thread: the close can land before, between or after
        // its 60 calls, which is why they may report an invalid handle.
        EXPECT_EQ(usb.Close(handle), FT_OK);
        user.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    // Every handle the event was registered on has been closed by now, so its condition and mutex
    // can go.
    pthread_cond_destroy(&event.eCondVar);
    pthread_mutex_destroy(&event.eMutex);
}

}  // namespace
}  // namespace qbx::usbtest
