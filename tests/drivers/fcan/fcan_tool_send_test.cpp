// qbx send on a FullCAN board, run in this process against a board registered
// in its device namespace: the frames arrive as send blocks and on the bus,
// although the board's bus is never reported available.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"   // the qbx commands (qbx_tool_lib)
#include "fcan_test_support.h"

namespace qbx::test {
namespace {

// Runs `qbx send ARGS...` and returns its exit status.
int RunSend(std::vector<std::string> args) {
    args.insert(args.begin(), "send");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return RunSendCommand(int(args.size()), argv.data());
}

TEST(FcanToolSend, SendsEveryFrameThroughTheBoard) {
    FcanBoardOnBus rig("tool");
    testing::internal::CaptureStderr();
    const int status = RunSend({rig.name, "123#1122", "1ABCDE00#0102030405060708", "--count", "2"});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "sent 4 frames, 0 refused\n");

    const std::vector<Block> blocks = rig.Blocks();
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[0], (Block{0x23, 0x01, 0, 0, 2, 0, 1, 0, 0x11, 0x22, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(blocks[1], (Block{0x00, 0xDE, 0xBC, 0x1A, 8, 0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(blocks[2], blocks[0]);
    EXPECT_EQ(blocks[3], blocks[1]);
    ASSERT_TRUE(rig.peer->WaitForFrames(4, kDeadline));
    EXPECT_EQ(rig.peer->Frames()[1].id, 0x1ABCDE00u);
    EXPECT_TRUE(rig.peer->Frames()[1].ext);
    EXPECT_FALSE(rig.board->IsOpen()) << "the device is closed at the end";
}

TEST(FcanToolSend, ARefusedBlockEndsWithTheResultCode) {
    FcanBoardOnBus rig("tool_refused");
    rig.board->Faults().RefuseRequest(2);
    testing::internal::CaptureStderr();
    const int status = RunSend({rig.name, "100#01", "101#02", "102#03"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("qbx: Send failed: -7 QBX_E_IOCTL_FAILED"), std::string::npos) << err;
    EXPECT_NE(err.find("sent 2 frames, 1 refused"), std::string::npos) << err;
    EXPECT_EQ(rig.board->Faults().Log().size(), 3u) << "the frames after a refused one are still sent";
}

}  // namespace
}  // namespace qbx::test
