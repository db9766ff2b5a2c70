// The latency timer through the FTDI serial driver's sysfs attribute.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "usb/adapter_fixture.h"

namespace qbx::usbtest {
namespace {

// A fake sysfs root whose dev/char entry for the pseudo-terminal carries a
// latency_timer attribute, as the FTDI serial driver's ttys do.
class UsbLatency : public OneUsbPort {
protected:
    void SetUp() override {
        OneUsbPort::SetUp();
        struct stat info{};
        ASSERT_EQ(stat(adapter.SlavePath().c_str(), &info), 0);
        attribute = "dev/char/" + std::to_string(major(info.st_rdev)) + ":" + std::to_string(minor(info.st_rdev)) +
                    "/device/latency_timer";
        sysfs.WriteFile(attribute, "16\n");
        root = std::make_unique<EnvSetting>("QBX_USB_SYSFS_ROOT", sysfs.Path().c_str());
    }

    TempFolder sysfs;
    std::string attribute;
    std::unique_ptr<EnvSetting> root;
};

TEST_F(UsbLatency, WritesTheMilliseconds) {
    ASSERT_EQ(usb.SetLatencyTimer(handle, 1), FT_OK);
    EXPECT_EQ(sysfs.ReadFile(attribute), "1\n");
    ASSERT_EQ(usb.SetLatencyTimer(handle, 255), FT_OK);
    EXPECT_EQ(sysfs.ReadFile(attribute), "255\n");
}

TEST_F(UsbLatency, AnAttributeThatCannotBeWrittenFails) {
    std::filesystem::remove(sysfs.Path() + "/" + attribute);
    sysfs.Make(attribute);   // a folder in its place: the write fails
    EXPECT_EQ(usb.SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
}

TEST_F(UsbLatency, ARefusedWriteSucceedsOnlyWhenTheValueIsAlreadySet) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "file permissions do not bind root";
    }
    chmod((sysfs.Path() + "/" + attribute).c_str(), 0444);
    EXPECT_EQ(usb.SetLatencyTimer(handle, 1), static_cast<FT_STATUS>(FT_IO_ERROR));
    EXPECT_EQ(usb.SetLatencyTimer(handle, 16), FT_OK);
}

TEST_F(OneUsbPort, PortWithoutLatencyAttributeSucceeds) {
    TempFolder emptySysfs;
    EnvSetting root("QBX_USB_SYSFS_ROOT", emptySysfs.Path().c_str());
    EXPECT_EQ(usb.SetLatencyTimer(handle, 1), FT_OK);
}

}  // namespace
}  // namespace qbx::usbtest
