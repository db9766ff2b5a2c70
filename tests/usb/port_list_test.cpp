// Which ports are adapters: QBX_USB_PORTS, and sysfs discovery of FTDI ttys.

#include <gtest/gtest.h>

#include "port_list.h"
#include "usb/usb_test_support.h"

namespace qbx::usbtest {
namespace {

// A sysfs tree with FTDI ttys (vendor 0403) listed out of order, a tty of
// another vendor, a platform tty under a root that itself holds idVendor
// 0403 (the walk must not leave the tree), and a tty without a device.
class UsbFakeSysfs : public ::testing::Test {
protected:
    void SetUp() override {
        AddUsbTty("ttyUSB10", "1-3", "0403");
        AddUsbTty("ttyUSB2", "1-2", "0403");
        // The trailing newline is how sysfs attributes read; the other entries go without, so
        // discovery has to accept both forms.
        AddUsbTty("ttyUSB0", "1-1", "0403\n");
        AddUsbTty("ttyACM0", "1-4", "2341");
        root.WriteFile("idVendor", "0403\n");
        root.Make("devices/platform/serial8250/tty/ttyS0");
        root.Link("class/tty/ttyS0/device", "../../../devices/platform/serial8250");
        root.Make("class/tty/tty0");
    }

    // Puts idVendor on the USB device, two folders above the tty's own folder, so discovery has to
    // walk upwards to find it. For ttyUSB0 the chain is 1-1/1-1:1.0/ttyUSB0. The link is relative
    // to class/tty/<name>, and three steps up from there lead to the root.
    void AddUsbTty(const std::string& name, const std::string& usbDevice, const std::string& vendor) {
        const std::string device = "devices/pci0000:00/usb1/" + usbDevice;
        root.WriteFile(device + "/idVendor", vendor);
        root.Make(device + "/" + usbDevice + ":1.0/" + name);
        root.Link("class/tty/" + name + "/device", "../../../" + device + "/" + usbDevice + ":1.0/" + name);
    }

    TempFolder root;
};

TEST_F(UsbFakeSysfs, FindsFtdiTtysInNameOrder) {
    // Plain string order would put ttyUSB10 before ttyUSB2. ttyACM0, ttyS0 and tty0 must be
    // absent.
    EXPECT_EQ(usb::DiscoverFtdiPorts(root.Path()),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

TEST_F(UsbFakeSysfs, CountComesFromDiscoveryWithoutPortList) {
    // A null value removes the variable, so a port list in the caller's environment cannot take
    // the place of discovery.
    EnvSetting ports("QBX_USB_PORTS", nullptr);
    EnvSetting sysfs("QBX_USB_SYSFS_ROOT", root.Path().c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 3u);
}

TEST_F(UsbFakeSysfs, PortListWinsOverDiscovery) {
    // The path need not exist, since counting does not open it. One port instead of the three in
    // the tree shows which source was used.
    EnvSetting ports("QBX_USB_PORTS", "/dev/a");
    EnvSetting sysfs("QBX_USB_SYSFS_ROOT", root.Path().c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 1u);
}

TEST(UsbPortList, EmptyOrMissingSysfsGivesNoAdapter) {
    TempFolder empty;
    EnvSetting ports("QBX_USB_PORTS", nullptr);
    {
        EnvSetting sysfs("QBX_USB_SYSFS_ROOT", empty.Path().c_str());
        EXPECT_EQ(D2xx::Usb().Count(), 0u);
    }
    EnvSetting sysfs("QBX_USB_SYSFS_ROOT", (empty.Path() + "/absent").c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 0u);
    // Non-null at first, so the check below shows that a failed open clears the handle.
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_EQ(D2xx::Usb().Open(0, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(handle, nullptr);
}

TEST(UsbPortList, CountsNamedPorts) {
    struct Case {
        const char* list;
        DWORD count;
    };
    // Empty fields do not count: the last list splits into five fields, three of them empty, which
    // leaves 2 ports.
    for (const Case& c : {Case{"/dev/pts/1:/dev/pts/2", 2}, Case{"/dev/pts/1", 1}, Case{"", 0},
                          Case{":/dev/pts/1::/dev/pts/2:", 2}}) {
        SCOPED_TRACE(c.list);
        EnvSetting ports("QBX_USB_PORTS", c.list);
        EXPECT_EQ(D2xx::Usb().Count(), c.count);
    }
}

TEST(UsbPortList, TwoPseudoTerminalsAreAdaptersZeroAndOne) {
    PseudoTerminal first;
    PseudoTerminal second;
    const std::string list = first.SlavePath() + ":" + second.SlavePath();
    EnvSetting ports("QBX_USB_PORTS", list.c_str());
    ASSERT_EQ(D2xx::Usb().Count(), 2u);
    FT_HANDLE handle = nullptr;
    // Device numbers follow list order from 0, so number 1 must be the second terminal; the byte
    // that arrives there confirms it.
    ASSERT_EQ(D2xx::Usb().Open(1, &handle), FT_OK);
    DWORD written = 0;
    unsigned char byte = 0x5A;
    ASSERT_EQ(D2xx::Usb().Write(handle, &byte, 1, &written), FT_OK);
    EXPECT_EQ(second.Read(1, 5000), std::vector<unsigned char>{0x5A});
    EXPECT_EQ(D2xx::Usb().Close(handle), FT_OK);
}

// Digit runs compare by value, so 2 comes before 10, and a name that is a prefix of another comes
// first. Equal names are not less, as sorting requires. 01 and 1 have the same value but still get
// a fixed order, with 01 first.
TEST(UsbPortList, NaturalOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    for (const Case& c : {Case{"ttyUSB2", "ttyUSB10", true}, Case{"ttyUSB10", "ttyUSB2", false},
                          Case{"ttyACM0", "ttyUSB0", true}, Case{"ttyUSB1", "ttyUSB1", false},
                          Case{"ttyUSB", "ttyUSB0", true}, Case{"ttyUSB01", "ttyUSB1", true}}) {
        SCOPED_TRACE(std::string(c.a) + " < " + c.b);
        EXPECT_EQ(usb::NaturalLess(c.a, c.b), c.less);
    }
}

}  // namespace
}  // namespace qbx::usbtest
