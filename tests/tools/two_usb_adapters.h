#ifndef QBX_TESTS_TOOLS_TWO_USB_ADAPTERS_H
#define QBX_TESTS_TOOLS_TWO_USB_ADAPTERS_H

// Two emulated USB adapters on one virtual bus, and the environment that lets
// a qbx process reach them (their pseudo-terminals as the USB ports).

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace qbx::test {

class TwoUsbAdapters : public ::testing::Test {
protected:
    explicit TwoUsbAdapters(const char* busName) : bus_(emu::VirtualBus::Get(busName)) {}

    void SetUp() override {
        ASSERT_TRUE(first_.Ok());
        ASSERT_TRUE(second_.Ok());
    }
    std::vector<EnvironmentSetting> Environment() const {
        return {{"QBX_USB_PORTS", first_.PortPath() + ":" + second_.PortPath()},
                {"QBX_LIBRARY_QBXUSB", kLibrarySetting},
                {"QBX_REGISTRY", "/nonexistent.reg"}};
    }

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizers intercept dlopen, which makes their runtime the caller
    // whose run path the loader searches, not qbx: name the file instead.
    const std::optional<std::string> kLibrarySetting = std::string(QBX_USB_LIBRARY);
#else
    const std::optional<std::string> kLibrarySetting = std::nullopt;
#endif

    std::shared_ptr<emu::VirtualBus> bus_;
    emu::UsbAdapter first_{bus_};
    emu::UsbAdapter second_{bus_};
};

}  // namespace qbx::test

#endif
