// The installed emulation library as applications reach it: names declared in
// QBX_EMULATE open emulated boards through the library's own loading of
// libqbxemu, with nothing registered by the test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include "facade/emulated_devices.h"
#include "platform/config_store.h"
#include "support/environment.h"
#include "support/recording_facade.h"
#if !defined(_WIN32)
#include "usb/usb_adapter.h"
#endif

namespace qbx::test {
namespace {

// The library file the loader takes, and the declarations, for one test.
class DeclaredBoards {
public:
    explicit DeclaredBoards(const char* declarations) {
        SetVariable("QBX_LIBRARY_QBXEMU", QBX_EMULATION_LIBRARY);
        SetVariable("QBX_EMULATE", declarations);
    }
    ~DeclaredBoards() { UnsetVariable("QBX_EMULATE"); }
};

std::string Described(const char* name) {
    char text[128] = {};
    return QBXDescribeDevice(name, QBX_DEVICE_TEXT_WHAT, text, sizeof text) == QBX_OK ? text : "(none)";
}

// Setup, bus on at 500 kbit/s, and the status that clears busUnavailable.
void Start(RecordingFacade& facade) {
    ASSERT_EQ(facade.Setup(0), QBX_OK) << facade.GetDeviceName();
    ASSERT_EQ(facade.BusOn(500, 0), QBX_OK);
    __deviceStatus status{};
    facade.GetDeviceStatus(&status);
    ASSERT_EQ(BusUnavailable(facade), 0);
}

TEST(InstalledEmulation, DeclaredBoardsOfTwoKindsTalkOnTheirBus) {
    DeclaredBoards declared("mpcan_i0@inst_a:500, dpm_i0@inst_a");
    RecordingFacade pcan("mpcan_i0");
    RecordingFacade dpm("dpm_i0");
    ASSERT_NO_FATAL_FAILURE(Start(pcan));
    ASSERT_NO_FATAL_FAILURE(Start(dpm));
    unsigned char data[3] = {0x11, 0x22, 0x33};
    ASSERT_EQ(pcan.Send(0x123, 3, data), QBX_OK);
    ASSERT_TRUE(dpm.WaitForFrames(1));
    const FrameSeen frame = dpm.Frames().front();
    EXPECT_EQ(frame.id, 0x123u);
    EXPECT_EQ(frame.len, 3);
    EXPECT_EQ(std::memcmp(frame.data, data, 3), 0);
    ASSERT_EQ(dpm.Send(0x1ABCDEF, 1, 0, 0, nullptr), QBX_OK);
    ASSERT_TRUE(pcan.WaitForFrames(1));
    EXPECT_EQ(pcan.Frames().front().id, 0x1ABCDEFu);
    EXPECT_EQ(pcan.Frames().front().ext, 1);
    EXPECT_EQ(Described("mpcan_i0"), "emulated, bus inst_a at 500 kbit/s");
    EXPECT_EQ(Described("dpm_i0"), "emulated, bus inst_a at 500 kbit/s");
}

TEST(InstalledEmulation, BoardsOnAnotherBusHearNothing) {
    DeclaredBoards declared("mpcan_i1@inst_b,mpcan_i2@inst_c");
    RecordingFacade one("mpcan_i1");
    RecordingFacade other("mpcan_i2");
    ASSERT_NO_FATAL_FAILURE(Start(one));
    ASSERT_NO_FATAL_FAILURE(Start(other));
    ASSERT_EQ(one.Send(0x10, 0, nullptr), QBX_OK);
    EXPECT_FALSE(other.WaitForFrames(1, kQuietPeriod));
    EXPECT_EQ(Described("mpcan_i2"), "emulated, bus inst_c");
}

// A bad declaration anywhere leaves every name of the setting unopened.
TEST(InstalledEmulation, DeclarationsWithAProblemOpenNothing) {
    DeclaredBoards declared("mpcan_i3@inst_d,mpcan_i3@inst_e,mpcan_i4@inst_d");
    RecordingFacade twice("mpcan_i3");
    RecordingFacade fine("mpcan_i4");
    EXPECT_NE(twice.Setup(0), QBX_OK);
    EXPECT_NE(fine.Setup(0), QBX_OK) << "never half-applied";
}

// A key of the store declares a board too, with a DPM board's firmware.
TEST(InstalledEmulation, StoredDeclarationsOpenTheirBoardWithItsFirmware) {
    DeclaredBoards declared("");
    const std::string key = std::string(kEmulatedKey) + "\\dpm_i8";
    ASSERT_TRUE(config::SetString(key, "bus", "inst_g"));
    ASSERT_TRUE(config::SetDword(key, "version", 0x0305070A));
    RecordingFacade dpm("dpm_i8");
    ASSERT_EQ(dpm.Setup(0), QBX_OK);
    const __deviceInfo& info = dpm.Driver()->info;
    EXPECT_EQ(info.infoByte0, 0x03);
    EXPECT_EQ(info.infoByte2, 0x07);
    EXPECT_EQ(Described("dpm_i8"), "emulated, bus inst_g");
    config::DeleteKey(key);
}

#if !defined(_WIN32)
// The USB library the driver loads (the test program does not find it beside
// itself), with no other adapter than the declared ones.
class UsbLibrary {
public:
    explicit UsbLibrary(const char* ports = "") {
        SetVariable("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY);
        SetVariable("QBX_USB_PORTS", ports);
    }
    ~UsbLibrary() { UnsetVariable("QBX_USB_PORTS"); }
};

// A declared USB adapter opens through the USB library at its adapter
// number, as an application opens an adapter.
TEST(InstalledEmulation, ADeclaredUsbAdapterAndABoardTalkOnTheirBus) {
    UsbLibrary library;
    DeclaredBoards declared("vikobox7@inst_u:500,mpcan_i9@inst_u");
    RecordingFacade usb("vikobox7");
    RecordingFacade pcan("mpcan_i9");
    ASSERT_NO_FATAL_FAILURE(Start(pcan));
    ASSERT_EQ(usb.Setup(0), QBX_OK);
    ASSERT_EQ(usb.BusOn(500, 0), QBX_OK);
    // The adapter runs commands in order, as they come over its port: once
    // the status query is answered it has run the bus-on.
    __deviceStatus status{};
    ASSERT_EQ(usb.GetDeviceStatus(&status), QBX_OK);
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(pcan.Send(0x7A1, 8, data), QBX_OK);
    ASSERT_TRUE(usb.WaitForFrames(1));
    const FrameSeen frame = usb.Frames().front();
    EXPECT_EQ(frame.id, 0x7A1u);
    EXPECT_EQ(frame.len, 8);
    EXPECT_EQ(std::memcmp(frame.data, data, 8), 0);
    ASSERT_EQ(usb.Send(0x1234567, 1, 0, 2, data), QBX_OK);
    ASSERT_TRUE(pcan.WaitForFrames(1));
    EXPECT_EQ(pcan.Frames().front().id, 0x1234567u);
    EXPECT_EQ(pcan.Frames().front().ext, 1);
    EXPECT_EQ(Described("vikobox7"), "emulated, bus inst_u at 500 kbit/s");
}

// An adapter number under declarations with a problem opens nothing, not
// the machine's adapter of that number.
TEST(InstalledEmulation, ADeclaredUsbAdapterUnderAProblemOpensNothing) {
    emu::UsbAdapter machines(emu::VirtualBus::Get("inst_w"));
    ASSERT_TRUE(machines.Ok());
    UsbLibrary library(machines.PortPath().c_str());
    DeclaredBoards declared("vikobox0@inst_v,mpcan_i9@bad bus");
    RecordingFacade usb("vikobox0");
    EXPECT_NE(usb.Setup(0), QBX_OK);
    EXPECT_EQ(machines.FramesRun(), 0u) << "the machine's adapter 0 was opened";
}
#endif

TEST(InstalledEmulation, UndeclaredNamesOpenNothingAsBefore) {
    DeclaredBoards declared("mpcan_i5@inst_f");
    RecordingFacade undeclared("mpcan_i6");
    EXPECT_NE(undeclared.Setup(0), QBX_OK);
    char text[64];
    EXPECT_EQ(QBXDescribeDevice("mpcan_i6", QBX_DEVICE_TEXT_WHAT, text, sizeof text), QBX_E_EMPTY_NAME);
}

}  // namespace
}  // namespace qbx::test
