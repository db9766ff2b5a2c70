/*
 * Points QBX_USB_PORTS at a fresh pseudo-terminal before opening adapter 0, so a test starts with
 * a live handle and plays the device through `adapter`. Teardown closes the handle unless the test
 * has closed it and set `handle` to null.
 */
#ifndef QBX_TESTS_USB_ADAPTER_FIXTURE_H
#define QBX_TESTS_USB_ADAPTER_FIXTURE_H

// One pseudo-terminal as adapter 0 of libqbxusb.so, opened by the fixture.

#include <gtest/gtest.h>

#include <memory>

#include "usb/usb_test_support.h"

namespace qbx::usbtest {

class OneUsbPort : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(usb.Open, nullptr) << "libqbxusb.so not loaded";
        ports = std::make_unique<EnvSetting>("QBX_USB_PORTS", adapter.SlavePath().c_str());
        ASSERT_EQ(usb.Open(0, &handle), FT_OK);
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override {
        if (handle != nullptr) {
            EXPECT_EQ(usb.Close(handle), FT_OK);
        }
    }

    DWORD QueueSize() const {
        // A failed call gives 0xFFFFFFFF, so it can't pass for an empty queue.
        DWORD size = 0;
        return usb.GetQueueStatus(handle, &size) == FT_OK ? size : 0xFFFFFFFFu;
    }

    const D2xx& usb = D2xx::Usb();
    PseudoTerminal adapter;
    std::unique_ptr<EnvSetting> ports;
    FT_HANDLE handle = nullptr;
};

}  // namespace qbx::usbtest

#endif
