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

TEST(InstalledEmulation, UndeclaredNamesOpenNothingAsBefore) {
    DeclaredBoards declared("mpcan_i5@inst_f");
    RecordingFacade undeclared("mpcan_i6");
    EXPECT_NE(undeclared.Setup(0), QBX_OK);
    char text[64];
    EXPECT_EQ(QBXDescribeDevice("mpcan_i6", QBX_DEVICE_TEXT_WHAT, text, sizeof text), QBX_E_EMPTY_NAME);
}

}  // namespace
}  // namespace qbx::test
