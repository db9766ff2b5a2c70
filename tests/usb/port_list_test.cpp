// Which ports are adapters: QBX_USB_PORTS, and sysfs discovery of FTDI ttys.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "port_list.h"
#include "usb/usb_test_support.h"

namespace qbx::usbtest {
namespace {

// A sysfs tree with FTDI ttys (vendor 0403) listed out of order, a tty of
// another vendor, a platform tty under a root that itself holds idVendor
// 0403 (the walk must not leave the tree), and a tty without a device.
class UsbFakeSysfs : public ::testing::Test {
protected:
    // Six ttys, of which three are FTDI. ttyUSB10 is added first and ttyUSB0 last, so neither the
    // order of creation nor plain text order gives the expected list.
    void SetUp() override {
        AddUsbTty("ttyUSB10", "1-3", "0403");
        AddUsbTty("ttyUSB2", "1-2", "0403");
        // The only vendor with a line end, as sysfs itself writes it; the comparison has to accept
        // both forms.
        AddUsbTty("ttyUSB0", "1-1", "0403\n");
        AddUsbTty("ttyACM0", "1-4", "2341");
        root.WriteFile("idVendor", "0403\n");
        root.Make("devices/platform/serial8250/tty/ttyS0");
        // No folder from serial8250 up to the root has an idVendor of its own, so a search that
        // climbed one step too far would take ttyS0 for an FTDI port.
        root.Link("class/tty/ttyS0/device", "../../../devices/platform/serial8250");
        root.Make("class/tty/tty0");
    }

    // Builds the layers a USB serial port has in sysfs: device, interface, tty. For ttyUSB0 the
    // link ends at usb1/1-1/1-1:1.0/ttyUSB0, while idVendor lies two levels higher in 1-1, so the
    // vendor is found only by climbing.
    void AddUsbTty(const std::string& name, const std::string& usbDevice, const std::string& vendor) {
        const std::string device = "devices/pci0000:00/usb1/" + usbDevice;
        root.WriteFile(device + "/idVendor", vendor);
        root.Make(device + "/" + usbDevice + ":1.0/" + name);
        // Relative to the folder class/tty/<name>, so three steps up reach the root of the tree.
        root.Link("class/tty/" + name + "/device", "../../../" + device + "/" + usbDevice + ":1.0/" + name);
    }

    TempFolder root;
};

// Numbers in the names count by value, which puts ttyUSB2 before ttyUSB10. This order also fixes
// the adapter numbers.
TEST_F(UsbFakeSysfs, FindsFtdiTtysInNameOrder) {
    EXPECT_EQ(usb::DiscoverFtdiPorts(root.Path()),
              (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

// The count of 3 follows from the tree alone; the test creates no matching nodes in /dev.
TEST_F(UsbFakeSysfs, CountComesFromDiscoveryWithoutPortList) {
    EnvSetting ports("QBX_USB_PORTS", nullptr);
    EnvSetting sysfs("QBX_USB_SYSFS_ROOT", root.Path().c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 3u);
}

// The tree still offers three ports, so a count of 1 shows that the list replaces discovery and is
// not added to it.
TEST_F(UsbFakeSysfs, PortListWinsOverDiscovery) {
    PseudoTerminal port;
    EnvSetting ports("QBX_USB_PORTS", port.SlavePath().c_str());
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
    // A root that does not exist must behave like an empty one: no adapters, and no error from the
    // count.
    EnvSetting sysfs("QBX_USB_SYSFS_ROOT", (empty.Path() + "/absent").c_str());
    EXPECT_EQ(D2xx::Usb().Count(), 0u);
    // Starts as a non-null value, so the check below proves that a failed Open clears the handle.
    FT_HANDLE handle = reinterpret_cast<FT_HANDLE>(1);
    EXPECT_EQ(D2xx::Usb().Open(0, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    EXPECT_EQ(handle, nullptr);
}

TEST(UsbPortList, CountsNamedPorts) {
    PseudoTerminal first;
    PseudoTerminal second;
    const std::string a = first.SlavePath();
    const std::string b = second.SlavePath();
    struct Case {
        std::string list;
        DWORD count;
    };
    // Empty entries do not count: the last list has colons at both ends and a double one in the
    // middle, and still names two ports.
    for (const Case& c : {Case{a + ":" + b, 2}, Case{a, 1}, Case{"", 0}, Case{":" + a + "::" + b + ":", 2}}) {
        SCOPED_TRACE(c.list);
        EnvSetting ports("QBX_USB_PORTS", c.list.c_str());
        EXPECT_EQ(D2xx::Usb().Count(), c.count);
    }
}

// Entries that FT_Open would refuse are no adapters: they are not counted,
// the adapter numbers go over the usable ports only, and the reason is kept.
TEST(UsbPortList, EntriesThatCannotBeOpenedAreSkippedWithTheReason) {
    TempFolder folder;
    folder.WriteFile("plain", "not a port");
    folder.Make("folder");
    const std::string fifo = folder.Path() + "/fifo";
    // A FIFO is among the entries because merely opening one can block until the other end is
    // opened.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PseudoTerminal first;
    PseudoTerminal second;
    struct Case {
        std::string path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {folder.Path() + "/absent", "missing"},      {folder.Path() + "/plain", "a regular file"},
        {fifo, "a FIFO"},                            {folder.Path() + "/folder", "a directory"},
        {"/dev/null", "not a terminal"},
    };
    // The five unusable entries stand between the two good ones. By position in the list the
    // second terminal would be number 6; counted over usable ports it is number 1.
    std::string list = first.SlavePath();
    for (const Case& c : cases) list += ":" + c.path;
    list += ":" + second.SlavePath();
    EnvSetting ports("QBX_USB_PORTS", list.c_str());

    EXPECT_EQ(D2xx::Usb().Count(), 2u);
    std::vector<usb::SkippedPort> skipped;
    // One call gives both results: the usable ports as return value and the refused ones, in list
    // order, through the pointer.
    EXPECT_EQ(usb::AdapterPorts(&skipped), (std::vector<std::string>{first.SlavePath(), second.SlavePath()}));
    // An ASSERT, since the loop indexes skipped by the size of cases.
    ASSERT_EQ(skipped.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(skipped[i].path, cases[i].path);
        EXPECT_EQ(skipped[i].reason, cases[i].reason);
    }
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(D2xx::Usb().Open(1, &handle), FT_OK) << "adapter 1 is the second pseudo-terminal";
    DWORD written = 0;
    unsigned char byte = 0x3C;
    // The byte must come out of the second terminal, which proves the numbering by the data path
    // and not just by the count.
    ASSERT_EQ(D2xx::Usb().Write(handle, &byte, 1, &written), FT_OK);
    EXPECT_EQ(second.Read(1, 5000), std::vector<unsigned char>{0x3C});
    EXPECT_EQ(D2xx::Usb().Count(), 2u) << "an open adapter still counts";
    EXPECT_EQ(D2xx::Usb().Close(handle), FT_OK);
    // Two usable ports have the numbers 0 and 1, so 2 is the first number beyond them.
    EXPECT_EQ(D2xx::Usb().Open(2, &handle), static_cast<FT_STATUS>(FT_DEVICE_NOT_FOUND));
    // Looking at the entries must not write to them: the regular file still has its content.
    EXPECT_EQ(folder.ReadFile("plain"), "not a port");
}

TEST(UsbPortList, TwoPseudoTerminalsAreAdaptersZeroAndOne) {
    PseudoTerminal first;
    PseudoTerminal second;
    const std::string list = first.SlavePath() + ":" + second.SlavePath();
    EnvSetting ports("QBX_USB_PORTS", list.c_str());
    ASSERT_EQ(D2xx::Usb().Count(), 2u);
    FT_HANDLE handle = nullptr;
    // Opens number 1 and not 0, because a library that ignored the number would most likely pick
    // the first port.
    ASSERT_EQ(D2xx::Usb().Open(1, &handle), FT_OK);
    DWORD written = 0;
    unsigned char byte = 0x5A;
    ASSERT_EQ(D2xx::Usb().Write(handle, &byte, 1, &written), FT_OK);
    EXPECT_EQ(second.Read(1, 5000), std::vector<unsigned char>{0x5A});
    EXPECT_EQ(D2xx::Usb().Close(handle), FT_OK);
}

// The order has to be strict for sorting: a name is not less than itself, and a name that is the
// beginning of another comes first. ttyUSB01 and ttyUSB1 have the same number but are still
// ordered, the one with the leading zero first.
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
