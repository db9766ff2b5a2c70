// Where the FullCAN boards and the remote devices stand in the table of driver
// kinds, and what the device listing finds of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/fcan_device.h>

#include "facade/driver_kinds.h"
#include "fcan_test_support.h"

namespace qbx::test {
namespace {

// The enumeration order, by row: a name key, or "remote" for the row that
// lists the remote devices.
std::vector<std::string> EnumerationOrder() {
    std::vector<std::string> order;
    for (const DriverKind& kind : DriverKinds()) {
        if (!kind.enumerate) continue;
        if (kind.enumerate == &CRemoteCANDevice::GetDeviceNames) {
            EXPECT_EQ(kind.nameKey, nullptr) << "no name creates a remote device";
            EXPECT_EQ(kind.create, nullptr);
            order.push_back("remote");
        } else {
            order.push_back(kind.nameKey ? kind.nameKey : "?");
        }
    }
    return order;
}

TEST(FcanListing, RemoteDevicesAreListedBetweenPeliCanBoardsAndSimulatedDevices) {
    const std::vector<std::string> order = EnumerationOrder();
    const std::vector<std::string> want = {"dpm", "fcan", "mpcan_", "remote", "demo"};
    std::vector<std::string> listed;
    // The USB row lists nothing yet; the CAN interfaces (Linux) come after
    // every kind of the library's boards and devices.
    for (const std::string& key : order)
        if (key != "vikobox" && key != "socketcan_") listed.push_back(key);
#if defined(__linux__)
    EXPECT_EQ(order.back(), "socketcan_");
#endif
    EXPECT_EQ(listed, want);
}

TEST(FcanListing, ARegisteredBoardIsListedAsAFullCanDevice) {
    emu::FcanBoard board("fcan_14", emu::VirtualBus::Get("fcan_listing_bus"));
    ASSERT_EQ(board.Register(), 0);
    __devNameStringsWithDesc list[4];
    EXPECT_EQ(CCANDevice::GetDeviceNames(list, 4, 0x2), 1);
    EXPECT_STREQ(list[0].name, "fcan_14");
    EXPECT_STREQ(list[0].description, "Zelmor FullCAN device");
    EXPECT_STREQ(list[1].name, "");
    EXPECT_FALSE(board.IsOpen()) << "the listing closes what it opened";
    EXPECT_EQ(board.OpenCount(), 1u);
}

}  // namespace
}  // namespace qbx::test
