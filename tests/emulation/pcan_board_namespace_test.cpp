// The board reached the way a driver reaches it: by name in the device
// namespace, with a real event that the board signals.

#include <gtest/gtest.h>

#include "pcan_board_fixture.h"
#include "platform/platform.h"

namespace qbx::emu::testing {
namespace {

// Keeps handles as members so that TearDown can close them even when an assertion ends a test
// early. TearDown runs before the members are destroyed, so the board still exists when its device
// is closed.
class NamespaceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(board.Register(), 0); }
    void TearDown() override {
        if (device != os::kInvalidDevice) {
            os::CloseHandle(device);
        }
        if (event != os::kNoHandle) {
            os::CloseHandle(event);
        }
    }
    bool Control(uint32_t code, Buffer& b, uint32_t* returned) {
        return os::DeviceControl(device, code, b.data(), uint32_t(b.size()), returned);
    }

    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>("namespace-bus");
    PcanBoard board{"mpcan_00", bus};
    os::Handle device = os::kInvalidDevice;
    os::Handle event = os::kNoHandle;
};

TEST_F(NamespaceTest, DriverPathFromOpenToReceivedFrame) {
    device = os::OpenDevice("\\\\.\\mpcan_00");
    ASSERT_NE(device, os::kInvalidDevice);
    EXPECT_TRUE(board.IsOpen());
    event = os::MakeEvent();
    ASSERT_NE(event, os::kNoHandle);

    Buffer reg = Header(pcan::kRegisterBufferSize, 1);
    qbx::StoreLE32(reg.data() + pcan::kOffIoctlPayload, event);
    uint32_t returned = 0;
    ASSERT_TRUE(Control(pcan::kIoctlRegisterEvent, reg, &returned));

    Buffer on = Header(pcan::kSendBufferSize, 1);
    // Both commands use the same payload. Bit timing reads 0x1C, 0x00 from it; start ignores those
    // bytes. Timing has to be loaded first, since the start puts the controller on the bus.
    for (uint8_t cmd : {pcan::kCmdBitTiming, pcan::kCmdStart}) {
        PcanRecord r = MakeRecord({0x10, cmd, 0x00, 0x1C, 0x00});
        std::copy(r.begin(), r.end(), on.begin() + pcan::kOffIoctlPayload);
        ASSERT_TRUE(Control(pcan::kIoctlSendRecord, on, &returned));
    }
    ASSERT_EQ(os::WaitOne(event, 5000), 0);   // the start's state record
    Buffer read = Header(pcan::kReadBufferSize, 20);
    ASSERT_TRUE(Control(pcan::kIoctlReadRecords, read, &returned));
    // Header plus one record. Emptying the queue here is also what lets the peer's frame signal
    // the event again below.
    EXPECT_EQ(returned, 40u);

    TestNode peer(bus, k500k);
    peer.Send(PatternFrame(0x321, 3));
    ASSERT_EQ(os::WaitOne(event, 5000), 0);
    // Built again because the first read replaced the requested count with the number of records
    // delivered; reusing the buffer would ask for just one.
    read = Header(pcan::kReadBufferSize, 20);
    ASSERT_TRUE(Control(pcan::kIoctlReadRecords, read, &returned));
    ASSERT_EQ(returned, 40u);
    EXPECT_EQ(qbx::LoadLE32(read.data() + pcan::kOffIoctlPayload + pcan::kOffId), 0x321u);
}

// A second board with the same name gets -2 until the first one gives the name up. Afterwards an
// open must reach the twin and leave the first board closed.
TEST_F(NamespaceTest, NameIsTakenOnceAndFreedByTheBoard) {
    PcanBoard twin("mpcan_00", bus);
    EXPECT_EQ(twin.Register(), -2);
    EXPECT_EQ(board.Unregister(), 0);
    EXPECT_EQ(twin.Register(), 0);
    // Held in a local and closed within the test, because the twin is gone before TearDown runs.
    // The name also resolves without the device prefix.
    os::Handle opened = os::OpenDevice("mpcan_00");
    ASSERT_NE(opened, os::kInvalidDevice);
    EXPECT_TRUE(twin.IsOpen());
    EXPECT_FALSE(board.IsOpen());
    os::CloseHandle(opened);
    EXPECT_FALSE(twin.IsOpen());
}

TEST_F(NamespaceTest, RefusedOpenGivesNoDevice) {
    board.SetRefuseOpen(true);
    EXPECT_EQ(os::OpenDevice("\\\\.\\mpcan_00"), os::kInvalidDevice);
    board.SetRefuseOpen(false);
    device = os::OpenDevice("\\\\.\\mpcan_00");
    EXPECT_NE(device, os::kInvalidDevice);
}

// The device stays open while the board does not answer, so the failure must come back through the
// request itself.
TEST_F(NamespaceTest, StoppedBoardFailsRequestsThroughTheNamespace) {
    device = os::OpenDevice("mpcan_00");
    ASSERT_NE(device, os::kInvalidDevice);
    board.StopAnswering();
    Buffer pending = Header(pcan::kPendingBufferSize, 0);
    uint32_t returned = 0;
    EXPECT_FALSE(Control(pcan::kIoctlPending, pending, &returned));
}

}  // namespace
}  // namespace qbx::emu::testing
