// Opening and configuring a DPM board: the requests of Setup, BusOn, BusOff
// and Reset, byte for byte, and what a failing step leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

// The logged requests other than the service thread's reads.
std::vector<emu::RequestLogEntry> Commands(emu::DpmBoard& board) {
    std::vector<emu::RequestLogEntry> out;
    for (const emu::RequestLogEntry& e : board.Faults().Log()) {
        if (e.code != kIoctlReadMessage && e.code != kIoctlReadRecord) out.push_back(e);
    }
    return out;
}

Bytes MessageHead(const emu::RequestLogEntry& e, size_t n) {
    return Bytes(e.bytes.begin() + kOffBlockMessage, e.bytes.begin() + kOffBlockMessage + n);
}

// The rest of the logged part of the transfer block is zero: nothing but the
// message was sent.
bool BlockRestIsZero(const emu::RequestLogEntry& e, size_t used) {
    for (size_t i = 0; i < e.stored; ++i) {
        const bool inMessage = i >= kOffBlockMessage && i < kOffBlockMessage + used;
        if (!inMessage && e.bytes[i] != 0) return false;
    }
    return true;
}

class MavixSetup : public ::testing::Test {
protected:
    DpmBoardOnBus rig_{"setup"};
    TestMavixDevice device_{rig_.name};
};

TEST_F(MavixSetup, FastSetupSendsItsRequestsInOrderByteForByte) {
    ASSERT_EQ(device_.Setup(QBX_SETUP_FAST_QUEUES), QBX_OK);
    const std::vector<emu::RequestLogEntry> log = Commands(*rig_.board);
    ASSERT_EQ(log.size(), 8u);

    EXPECT_EQ(log[0].code, kIoctlResetQueues);
    EXPECT_EQ(log[0].length, 0u);
    EXPECT_EQ(log[1].code, kIoctlWriteMessage);
    EXPECT_EQ(log[1].length, kBlockSize);
    EXPECT_EQ(MessageHead(log[1], 4), (Bytes{kTypeReset, 0, 0, 0}));
    EXPECT_TRUE(BlockRestIsZero(log[1], 4));
    EXPECT_EQ(log[2].code, kIoctlQueues);
    EXPECT_EQ(Stored(log[2]), (Bytes{0, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 40, 0, 0, 0}));
    EXPECT_EQ(log[3].code, kIoctlVersion);
    EXPECT_EQ(Stored(log[3]), Bytes(8, 0));
    EXPECT_EQ(log[4].code, kIoctlSemaphores);
    ASSERT_EQ(log[4].stored, 16u);
    EXPECT_EQ(Bytes(log[4].bytes.begin(), log[4].bytes.begin() + 8), (Bytes{0, 0, 0, 0, 1, 1, 0, 0}));
    EXPECT_EQ(LoadLE32(log[4].bytes.data() + 8), device_.waitHandles[1]);
    EXPECT_EQ(LoadLE32(log[4].bytes.data() + 12), device_.waitHandles[2]);
    EXPECT_EQ(log[5].code, kIoctlFastQueues);
    EXPECT_EQ(Stored(log[5]), (Bytes{0, 0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(log[6].code, kIoctlWriteMessage);
    EXPECT_EQ(MessageHead(log[6], 7), (Bytes{0x10, 0, 3, 0, 0xF0, 0x00, 0x02}));
    EXPECT_TRUE(BlockRestIsZero(log[6], 7));
    EXPECT_EQ(log[7].code, kIoctlWriteMessage);
    EXPECT_EQ(MessageHead(log[7], 4), (Bytes{kTypeVersionQuery, 0, 0, 0}));

    EXPECT_EQ(device_.frameFormat, kFormatFast);
    EXPECT_EQ(device_.setupFlags, uint32_t(QBX_SETUP_FAST_QUEUES));
    EXPECT_EQ(rig_.board->FrameFormat(), kFormatFast);
}

TEST_F(MavixSetup, TheVersionWordsAndTheFirmwareTextArrive) {
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    // The board's words are 0x0201 and 0x0103: high bytes, and 1 for "not 0".
    EXPECT_EQ(device_.info.infoByte0, 0x02);
    EXPECT_EQ(device_.info.infoByte1, 1);
    EXPECT_EQ(device_.info.infoByte2, 0x01);
    EXPECT_EQ(device_.info.infoByte3, 1);
    EXPECT_EQ(device_.info.infoLong0, 0u);
    // Setup waited for the text (the board answers at once).
    EXPECT_STREQ(device_.info.firmwareText, "Firmware:\nZelmor DPM firmware 2.1");
    EXPECT_EQ(device_.frameFormat, kFormatNormal) << "no fast queues without flag 0x1";
    for (uint32_t code : CodesLogged(*rig_.board)) EXPECT_NE(code, kIoctlFastQueues);
}

TEST_F(MavixSetup, BusOnSendsBitTimingThenBusOn) {
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    rig_.board->ClearLogs();
    ASSERT_EQ(device_.BusOn(500, 0), QBX_OK);
    const std::vector<Message> sent = rig_.board->MessagesFromHost();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(HeadOf(sent[0], 8), (Bytes{0x41, 0, 4, 0, 0x00, 0x00, 0x00, 0x1C}));
    EXPECT_EQ(HeadOf(sent[1], 4), (Bytes{0x43, 0, 0, 0}));
    EXPECT_EQ(device_.info.bitRate, 500);
    EXPECT_EQ(rig_.board->Controller().LoadedBitTiming().Macro(), kMacro500k);
}

TEST_F(MavixSetup, BusOnWithARateWithoutMacroSendsNothing) {
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    rig_.board->ClearLogs();
    EXPECT_EQ(device_.BusOn(300, 0), QBX_E_INVALID_VALUE);
    EXPECT_TRUE(rig_.board->MessagesFromHost().empty());
    EXPECT_EQ(device_.info.bitRate, 300);
    EXPECT_EQ(device_.BusOn(kMacro250k, 1), QBX_OK) << "a macro is used unchanged";
    EXPECT_EQ(device_.info.bitRate, 0);
    EXPECT_EQ(rig_.board->Controller().LoadedBitTiming().Macro(), kMacro250k);
}

TEST_F(MavixSetup, BusOffAndTermination) {
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    rig_.board->ClearLogs();
    EXPECT_EQ(device_.BusOff(), QBX_OK);
    EXPECT_EQ(device_.TermOn(), QBX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(device_.TermOff(), QBX_E_NOT_IMPLEMENTED);
    EXPECT_EQ(TypesSent(*rig_.board), (Bytes{kTypeBusOff}));
}

TEST_F(MavixSetup, ASuccessfulResetReturnsZero) {
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    rig_.board->ClearLogs();
    EXPECT_EQ(device_.Reset(), QBX_OK);
    const std::vector<emu::RequestLogEntry> log = Commands(*rig_.board);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, kIoctlResetQueues);
    EXPECT_EQ(MessageHead(log[1], 4), (Bytes{kTypeReset, 0, 0, 0}));
    EXPECT_EQ(log[2].code, kIoctlQueues);
    EXPECT_NE(device_.deviceHandle, QBX_INVALID_DEVICE_HANDLE) << "the device stays open";
}

TEST_F(MavixSetup, FourQueueLengthsUseTheFourQueueForm) {
    device_.queueLength3 = 3;
    ASSERT_EQ(device_.Setup(0), QBX_OK);
    const std::vector<emu::RequestLogEntry> log = Commands(*rig_.board);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[2].code, kIoctlQueuesFour);
    EXPECT_EQ(Stored(log[2]), (Bytes{0, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 40, 0, 0, 0}));
    EXPECT_EQ(rig_.board->MessageQueues().queue3, 3);
}

// A failing step closes the device: the next Setup opens it afresh.
TEST_F(MavixSetup, FailuresOfBusOnAndOfTheFastStepsCloseTheDevice) {
    struct Case {
        const char* what;
        emu::RequestMatch match;
        unsigned long flags;
        bool inSetup;
    } cases[] = {
        {"fast queues", emu::RequestMatch::Code(kIoctlFastQueues), QBX_SETUP_FAST_QUEUES, true},
        {"frame format", WriteOf(kTypeConfigure), QBX_SETUP_FAST_QUEUES, true},
        {"semaphores", emu::RequestMatch::Code(kIoctlSemaphores), 0, true},
        {"bit timing", WriteOf(kTypeBitTiming), 0, false},
        {"bus on", WriteOf(kTypeBusOn), 0, false},
    };
    for (const Case& c : cases) {
        DpmBoardOnBus rig("fail");
        TestMavixDevice device(rig.name);
        rig.board->Faults().RefuseRequest(1, c.match);
        const long setup = device.Setup(c.flags);
        const long result = c.inSetup ? setup : device.BusOn(500, 0);
        EXPECT_EQ(result, QBX_E_IOCTL_FAILED) << c.what;
        EXPECT_EQ(device.deviceHandle, QBX_INVALID_DEVICE_HANDLE) << c.what;
        EXPECT_EQ(device.serviceThread, QBX_NO_HANDLE) << c.what;
        EXPECT_FALSE(rig.board->IsOpen()) << c.what;
        EXPECT_EQ(device.Setup(c.flags), QBX_OK) << c.what << ": a new Setup works";
    }
}

TEST_F(MavixSetup, AFailedVersionQueryLeavesTheDeviceOpen) {
    rig_.board->Faults().RefuseRequest(1, WriteOf(kTypeVersionQuery));
    EXPECT_EQ(device_.Setup(0), QBX_E_IOCTL_FAILED);
    EXPECT_TRUE(rig_.board->IsOpen());
    EXPECT_EQ(device_.Setup(0), QBX_E_ALREADY_OPEN);
}

TEST_F(MavixSetup, WithoutTheDeviceEveryMessageFailsWithMinusSix) {
    EXPECT_EQ(device_.BusOn(500, 0), QBX_E_NOT_OPEN);
    EXPECT_EQ(device_.BusOff(), QBX_E_NOT_OPEN);
    EXPECT_EQ(device_.Reset(), QBX_E_NOT_OPEN);
    EXPECT_EQ(device_.SetDeviceBErrQuota(3), QBX_E_NOT_OPEN);
    __deviceStatus status{};
    EXPECT_EQ(device_.GetDeviceStatus(&status), QBX_E_NOT_OPEN);
    EXPECT_EQ(rig_.board->OpenCount(), 0u);
}

}  // namespace
}  // namespace qbx::test
