#ifndef QBX_TESTS_DRIVERS_USB_USB_DRIVER_SUPPORT_H
#define QBX_TESTS_DRIVERS_USB_USB_DRIVER_SUPPORT_H

// Shared pieces of the USB adapter driver tests: the driver opened through
// its own Create (no settle time of Setup), its hooks recording what they
// receive; pseudo-terminals as the adapters of libqbxusb.so, with
// the test playing the firmware; frame builders.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/ftdi_pcan_device.h>

#include "support/recording_driver.h"
#include "usb/usb_test_support.h"

namespace qbx::test {

using Bytes = std::vector<uint8_t>;

// A 30-byte frame: `head`, then `fill` up to 30 bytes.
inline Bytes FrameOf(const Bytes& head, uint8_t fill = 0) {
    Bytes frame(head);
    frame.resize(30, fill);
    return frame;
}
inline Bytes Joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class TestFtdiDevice final : public RecordingDriver<CFTDIPCANDevice> {
public:
    explicit TestFtdiDevice(const std::string& name = "vikobox0")
        : RecordingDriver(const_cast<char*>(name.c_str()), nullptr) {}
    ~TestFtdiDevice() override { Destroy(); }   // see RecordingDriver

    using CFTDIPCANDevice::Create;
    using CFTDIPCANDevice::IOCtl;
};

// `count` pseudo-terminals as adapters 0.. of libqbxusb.so, loaded as
// "qbxusb.dll" (the test programs link the library statically and so do not
// find it beside themselves).
class RawAdapters {
public:
    explicit RawAdapters(size_t count, const char* library = QBX_USB_LIBRARY)
        : ports_(count), library_("QBX_LIBRARY_QBXUSB", library) {
        std::string list;
        for (size_t i = 0; i < count; ++i) {
            ports_[i] = std::make_unique<usbtest::PseudoTerminal>();
            list += (i ? ":" : "") + ports_[i]->SlavePath();
        }
        list_ = std::make_unique<usbtest::EnvSetting>("QBX_USB_PORTS", list.c_str());
    }
    usbtest::PseudoTerminal& Port(size_t i) { return *ports_[i]; }
    // The next `frames` frames the driver wrote to port i.
    Bytes Written(size_t i, size_t frames, int timeoutMs = 5000) {
        const std::vector<unsigned char> got = ports_[i]->Read(frames * 30, timeoutMs);
        return Bytes(got.begin(), got.end());
    }

private:
    std::vector<std::unique_ptr<usbtest::PseudoTerminal>> ports_;
    usbtest::EnvSetting library_;
    std::unique_ptr<usbtest::EnvSetting> list_;
};

// The two frames Create writes: resync, then the reset command.
inline Bytes ResetFrames() {
    return Joined({FrameOf({}, 0xFF), FrameOf({0x10, 0x30, 0x00}, 0xFF)});
}

}  // namespace qbx::test

#endif
