// The emulated FullCAN board on its own: what it answers, what it puts on the
// bus and at which rate, its log and its faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <qbxl2/driver_base.h>

#include "fcan_test_support.h"
#include "sja1000_model.h"

namespace qbx::test {
namespace {

Block MakeBlock(uint32_t id, std::vector<uint8_t> data) {
    CanFrame f;
    f.id = id;
    f.dlc = uint8_t(data.size());
    std::copy_n(data.begin(), std::min(data.size(), sizeof f.data), f.data);
    Block b{};
    EXPECT_EQ(fcan::EncodeSendBlock(f, b), 0);
    return b;
}

// Opens the rig's board by name before each test and closes it afterwards. The members are public
// because the rate test, which does not use this fixture, calls ControlOn as well.
class FcanBoardTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(CCANWin32Device::DeviceOpen(rig.name.data(), &handle), 0);
    }
    void TearDown() override { CCANWin32Device::DeviceClose(handle); }
    void Close() {
        CCANWin32Device::DeviceClose(handle);
        // TearDown closes `handle` again, so the old value must not stay here after an early
        // close.
        handle = QBX_INVALID_DEVICE_HANDLE;
    }

    // One request through the device namespace, as a driver makes it.
    bool Control(uint32_t code, void* buffer, uint32_t length) {
        return ControlOn(handle, code, buffer, length);
    }
    // Takes the handle as an argument so that a test with its own rig can use it; Control passes
    // the fixture's handle.
    static bool ControlOn(QBXHandle h, uint32_t code, void* buffer, uint32_t length);

    FcanBoardOnBus rig{"board"};
    QBXHandle handle = QBX_INVALID_DEVICE_HANDLE;
};

// The driver base's IOCtl is the way to the namespace; a plain device object
// that holds the handle makes the request.
class Opener : public CCANWin32Device {
public:
    long OnService(int) override { return 0; }
    long OnServiceStart() override { return 0; }
    long OnError(CErrRequest*) override { return -14; }
    long OnDeviceStop(int) override { return 0; }
};

// The Opener only borrows the handle for one call. Any result other than 0 becomes false, so tests
// that need the cause look in the board's request log.
bool FcanBoardTest::ControlOn(QBXHandle h, uint32_t code, void* buffer, uint32_t length) {
    Opener opener;
    opener.deviceHandle = h;
    const long result = opener.IOCtl(code, buffer, length, nullptr);
    opener.deviceHandle = QBX_INVALID_DEVICE_HANDLE;   // the test closes it
    return result == 0;
}

TEST_F(FcanBoardTest, ABlockGoesOutAtTheConfiguredRateTheIdentifierChoosingTheFormat) {
    struct Row {
        uint32_t id;
        bool ext;
    };
    // The rows sit on both sides of the format limit: 0x7FF is the largest 11-bit identifier and
    // goes out standard, 0x800 is the first that needs the extended format. 0x1FFFFFFF is the
    // 29-bit maximum.
    const Row rows[] = {{0x000, false}, {0x123, false}, {0x7FF, false},
                        {0x800, true},  {0x1ABCDE, true}, {0x1FFFFFFF, true}};
    for (const Row& row : rows) {
        Block b = MakeBlock(row.id, {0xA0, 0xA1, 0xA2});
        ASSERT_TRUE(Control(fcan::kIoctlSendBlock, b.data(), b.size())) << std::hex << row.id;
    }
    // The peer must have received the six frames before the copies below are taken, or indexing
    // them by row would run past the end.
    ASSERT_TRUE(rig.peer->WaitForFrames(std::size(rows), kDeadline));
    const std::vector<emu::CanFrame> frames = rig.peer->Frames();
    const std::vector<uint32_t> ticks = rig.peer->FrameBitTicks();
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(frames[i].id, rows[i].id);
        EXPECT_EQ(frames[i].ext, rows[i].ext) << std::hex << rows[i].id;
        EXPECT_FALSE(frames[i].rtr);
        EXPECT_EQ(frames[i].dlc, 3);
        EXPECT_EQ(frames[i].data[2], 0xA2);
        EXPECT_EQ(ticks[i], emu::BitTiming::FromMacro(kMacro500k).BitTicks());
    }
    // Compares whole frames in order, so the board's own record has to agree with what the peer
    // read from the bus.
    EXPECT_EQ(rig.board->FramesSent(), frames);
}

TEST_F(FcanBoardTest, ANodeAtAnotherRateSeesBusErrorsOnly) {
    emu::TestNode slow(rig.bus, 0x1C01);   // 250 kbit/s
    Block b = MakeBlock(0x123, {1});
    ASSERT_TRUE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    // Waiting for the error first gives the zero below its meaning: by then the frame has reached
    // this node and was not readable.
    ASSERT_TRUE(slow.WaitForBusErrors(1, kDeadline));
    EXPECT_EQ(slow.FrameCount(), 0u);
}

TEST(FcanBoardRate, TheConfiguredTimingDecidesTheRate) {
    emu::FcanBoardConfig config;
    // The timing has to be in the configuration before the rig is built from it. The expected
    // outcome is the mirror image of the previous test: the added node reads the frame and the
    // rig's own peer sees errors.
    config.timing = emu::BitTiming::FromMacro(0x1400);   // 1000 kbit/s in the 82527 table
    FcanBoardOnBus rig("rate", config);
    emu::TestNode fast(rig.bus, 0x1400);
    char* name = rig.name.data();
    QBXHandle h = QBX_INVALID_DEVICE_HANDLE;
    ASSERT_EQ(CCANWin32Device::DeviceOpen(name, &h), 0);
    // Read after DeviceOpen, so this checks the timing the controller really loaded, not just the
    // configured value.
    EXPECT_EQ(rig.board->Controller().LoadedBitTiming().Macro(), 0x1400);
    Block b = MakeBlock(0x321, {9});
    EXPECT_TRUE(FcanBoardTest::ControlOn(h, fcan::kIoctlSendBlock, b.data(), b.size()));
    ASSERT_TRUE(fast.WaitForFrames(1, kDeadline));
    EXPECT_EQ(fast.Frames()[0].id, 0x321u);
    ASSERT_TRUE(rig.peer->WaitForBusErrors(1, kDeadline)) << "the 500 kbit/s peer cannot read it";
    EXPECT_EQ(rig.peer->FrameCount(), 0u);
    CCANWin32Device::DeviceClose(h);
}

TEST_F(FcanBoardTest, OtherCodesWrongLengthsAndLongFramesAreRefusedAndLogged) {
    Block good = MakeBlock(0x123, {1, 2});
    // The first 16 bytes are the good block and one zero follows, so only the length is wrong in
    // the 17-byte request.
    uint8_t longer[17] = {};
    std::memcpy(longer, good.data(), good.size());
    Block nine = good;
    // One more than the eight data bytes a CAN frame can carry; the request length itself stays
    // correct.
    nine[fcan::kOffLen] = 9;
    Block before = good;
    EXPECT_FALSE(Control(0x222408, good.data(), good.size())) << "another code";
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, good.data(), 15)) << "15 bytes";
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, longer, sizeof longer)) << "17 bytes";
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, nine.data(), nine.size())) << "len 9";
    EXPECT_EQ(good, before) << "the buffer is left as it was";

    // The log also keeps requests the board turned down, in the order made: wrong code, 15 bytes,
    // 17 bytes, then the block with length 9.
    const std::vector<emu::RequestLogEntry> log = rig.board->Faults().Log();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].code, 0x222408u);
    EXPECT_EQ(log[1].length, 15u);
    EXPECT_EQ(log[2].length, 17u);
    EXPECT_EQ(BlockOf(log[3]), nine);
    for (const emu::RequestLogEntry& e : log) EXPECT_FALSE(e.refused) << "not a fault: a bad request";
    EXPECT_TRUE(rig.board->FramesSent().empty());
    EXPECT_EQ(rig.peer->FrameCount(), 0u);
}

// The refusal of request 2 is used up by that request, so the third succeeds. StopAnswering
// instead lasts until ResumeAnswering, which is why the fourth fails and the fifth goes through.
TEST_F(FcanBoardTest, TheNthRequestIsRefusedOnceAndStopAnsweringRefusesAll) {
    rig.board->Faults().RefuseRequest(2);
    Block b = MakeBlock(0x10, {});
    EXPECT_TRUE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    EXPECT_TRUE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    rig.board->Faults().StopAnswering();
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    rig.board->Faults().ResumeAnswering();
    EXPECT_TRUE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));

    const std::vector<emu::RequestLogEntry> log = rig.board->Faults().Log();
    ASSERT_EQ(log.size(), 5u);
    const bool refused[] = {false, true, false, true, false};
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].refused, refused[i]) << i;
        // Refused requests take a sequence number too, so the numbers run from 1 to 5 without a
        // gap.
        EXPECT_EQ(log[i].sequence, i + 1);
    }
    // Requests 1, 3 and 5 reached the bus.
    EXPECT_EQ(rig.board->FramesSent().size(), 3u);
    rig.board->Faults().ClearLog();
    EXPECT_TRUE(rig.board->Faults().Log().empty());
}

TEST_F(FcanBoardTest, ABoardOffTheBusRefusesTheBlock) {
    // Controller() gives a more general type; the error counters can be set only through the
    // SJA1000 model.
    auto* model = dynamic_cast<emu::Sja1000Model*>(&rig.board->Controller());
    ASSERT_NE(model, nullptr);
    // A CAN controller goes bus-off once its transmit error counter exceeds 255, so 256 is the
    // first such value.
    model->SetErrorCounters(0, 256);   // bus-off
    Block b = MakeBlock(0x10, {1});
    EXPECT_FALSE(Control(fcan::kIoctlSendBlock, b.data(), b.size()));
    EXPECT_TRUE(rig.board->FramesSent().empty());
    EXPECT_EQ(rig.peer->FrameCount(), 0u);
}

TEST_F(FcanBoardTest, ClosingStopsTheControllerAndARefusedOpenFails) {
    EXPECT_TRUE(rig.board->IsOpen());
    EXPECT_EQ(rig.board->OpenCount(), 1u);
    Close();
    EXPECT_FALSE(rig.board->IsOpen());
    // The board object outlives the closed handle, so the controller's status register can still
    // be read to see that it left the bus.
    EXPECT_TRUE(rig.board->Controller().Status().sr & emu::sja1000::kSrOffBus);
    rig.board->Faults().SetRefuseOpen(true);
    char* name = rig.name.data();
    QBXHandle h = QBX_NO_HANDLE;
    EXPECT_EQ(CCANWin32Device::DeviceOpen(name, &h), -1);
    rig.board->Faults().SetRefuseOpen(false);
    // Opening works again once the fault is lifted, so the refusal left nothing behind. This
    // handle is local and the test closes it itself, as TearDown knows only the fixture's.
    EXPECT_EQ(CCANWin32Device::DeviceOpen(name, &h), 0);
    CCANWin32Device::DeviceClose(h);
}

}  // namespace
}  // namespace qbx::test
