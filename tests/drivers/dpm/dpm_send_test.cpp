// Sending frames in both formats: what reaches the board and the bus, the
// counters, the echo, and what a refused frame leaves with the caller.
#include <gtest/gtest.h>

#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"
#include "support/request_ledger.h"
#include "test_node.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

class MavixSend : public ::testing::Test {
protected:
    void Open(unsigned long flags) {
        ASSERT_EQ(device_.Setup(flags), QBX_OK);
        ASSERT_EQ(device_.BusOn(500, 0), QBX_OK);
        rig_.board->ClearLogs();
    }

    RequestLedger ledger_;   // outlives the device
    DpmBoardOnBus rig_{"send"};
    emu::TestNode peer_{rig_.bus, kMacro500k};
    TestMavixDevice device_{rig_.name};
};

TEST_F(MavixSend, AFastRecordGoesOutAndIsCounted) {
    Open(QBX_SETUP_FAST_QUEUES);
    CCANRequest* request = ledger_.NewFilledFrame(0x123, 3);
    request->dataArea[7] = 0x99;   // the record carries all eight data bytes, whatever len is
    EXPECT_EQ(device_.Send(request), QBX_OK);
    EXPECT_EQ(ledger_.Destructions(request), 1u) << "a sent frame without echo is destroyed";
    const std::vector<Record> records = rig_.board->RecordsFromHost();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Bytes(records[0].begin(), records[0].end()),
              (Bytes{0, 0x01, 0x03, 0, 0x24, 0x60, 0, 0, 0x11, 0x22, 0x33, 0, 0, 0, 0, 0x99}));
    EXPECT_EQ(Load(device_.status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device_.status.sentStdBytes), 3u);
    ASSERT_TRUE(peer_.WaitForFrames(1, kWait));
    EXPECT_EQ(peer_.Frames()[0].id, 0x123u);
    EXPECT_EQ(peer_.Frames()[0].dlc, 3);

    EXPECT_EQ(device_.Send(ledger_.NewFilledFrame(0x1ABCDE, 8, 1)), QBX_OK);
    EXPECT_EQ(Load(device_.status.sentExtMessages), 1u);
    EXPECT_EQ(Load(device_.status.sentExtBytes), 8u);
    ASSERT_TRUE(peer_.WaitForFrames(2, kWait));
    EXPECT_TRUE(peer_.Frames()[1].ext);
    EXPECT_EQ(peer_.Frames()[1].id, 0x1ABCDEu);
}

TEST_F(MavixSend, ANormalFrameMessageCarriesTheChannel) {
    DpmBoardOnBus rig("channel");
    CMavixDevice device(const_cast<char*>(rig.name.c_str()), 5, nullptr);
    ASSERT_EQ(device.Setup(0), QBX_OK);
    ASSERT_EQ(device.BusOn(500, 0), QBX_OK);
    uint8_t data[2] = {0xAA, 0xBB};
    EXPECT_EQ(device.Send(new CCANRequest(0, 0x123, 0, 2, data, 0)), QBX_OK);
    const std::vector<Message> sent = rig.board->MessagesFromHost();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(HeadOf(sent.back(), 16),
              (Bytes{0x30, 5, 12, 0, 0x00, 0x00, 0x24, 0x62, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Load(device.status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device.status.sentStdBytes), 2u);
}

TEST_F(MavixSend, FramesTheFormatCannotCarryAreRefusedAndStayWithTheCaller) {
    struct Case { unsigned long flags; uint8_t layout; } cases[] = {{0, 1}, {QBX_SETUP_FAST_QUEUES, 0}};
    for (const Case& c : cases) {
        DpmBoardOnBus rig("refuse");
        TestMavixDevice device(rig.name);
        device.fastIdLayout = c.layout;
        ASSERT_EQ(device.Setup(c.flags | QBX_SETUP_ECHO), QBX_OK);
        rig.board->ClearLogs();
        const std::unique_ptr<CCANRequest> request(ledger_.NewFilledFrame(0x123456, 8, 1));
        EXPECT_EQ(device.Send(request.get()), QBX_E_INVALID_VALUE);
        EXPECT_EQ(ledger_.Destructions(request.get()), 0u);
        EXPECT_TRUE(NothingWritten(*rig.board)) << "nothing was sent";
        EXPECT_EQ(Load(device.status.sentExtMessages), 0u);
        EXPECT_TRUE(device.Frames().empty()) << "no echo of a frame that was not sent";
    }
}

TEST_F(MavixSend, AFailedTransferIsNeitherCountedNorEchoed) {
    Open(QBX_SETUP_FAST_QUEUES | QBX_SETUP_ECHO);
    rig_.board->Faults().RefuseRequest(1, emu::RequestMatch::Code(kIoctlWriteRecord));
    const std::unique_ptr<CCANRequest> request(ledger_.NewFilledFrame(0x100, 2));
    EXPECT_EQ(device_.Send(request.get()), QBX_E_IOCTL_FAILED);
    EXPECT_EQ(ledger_.Destructions(request.get()), 0u);
    EXPECT_EQ(Load(device_.status.sentStdMessages), 0u);
    EXPECT_EQ(Load(device_.status.reportedStdMessages), 0u);
    EXPECT_TRUE(device_.Frames().empty());
}

TEST_F(MavixSend, OtherFormatsAndNullRequests) {
    Open(0);
    EXPECT_EQ(device_.Send(nullptr), QBX_E_NULL_POINTER);
    device_.frameFormat = 3;
    const std::unique_ptr<CCANRequest> request(ledger_.NewFilledFrame(0x100, 2));
    EXPECT_EQ(device_.Send(request.get()), QBX_E_NO_OBJECT);
    EXPECT_EQ(ledger_.Destructions(request.get()), 0u);
    device_.frameFormat = 2;
    device_.fastIdLayout = 7;
    EXPECT_EQ(device_.Send(request.get()), QBX_E_NULL_POINTER) << "an id layout other than 0 and 1";
    EXPECT_TRUE(NothingWritten(*rig_.board));
}

TEST_F(MavixSend, TheEchoReachesOnMessageAsTransmittedAndIsCountedTwice) {
    Open(QBX_SETUP_FAST_QUEUES | QBX_SETUP_ECHO);
    CCANRequest* request = ledger_.NewFilledFrame(0x321, 2);
    EXPECT_EQ(device_.Send(request), QBX_OK);
    EXPECT_EQ(ledger_.Destructions(request), 1u) << "the dispatcher destroys the declined echo";
    const std::vector<FrameSeen> frames = device_.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].direction, QBX_DIRECTION_TX);
    EXPECT_EQ(frames[0].id, 0x321u);
    EXPECT_GT(frames[0].year, 2000);
    EXPECT_EQ(Load(device_.status.sentStdMessages), 1u);
    EXPECT_EQ(Load(device_.status.reportedStdMessages), 1u);
}

TEST_F(MavixSend, TheProtectedOperationsRefuseOtherQueues) {
    Open(0);
    Message m{};
    CCANRequest request;
    EXPECT_EQ(device_.TransmitRequest(m.data(), 3), QBX_E_INVALID_VALUE);
    EXPECT_EQ(device_.ReceiveRequest(m.data(), 0), QBX_E_INVALID_VALUE);
    EXPECT_EQ(device_.ConvertRequest(&request, m.data(), 3), QBX_E_INVALID_VALUE);
    EXPECT_EQ(device_.ConvertRequest(nullptr, m.data(), 1), QBX_E_NULL_POINTER);
    EXPECT_EQ(device_.ConvertRequest(&request, nullptr, 1), QBX_E_NULL_POINTER);
    EXPECT_EQ(device_.CreateRequest(m.data(), 3), nullptr);
    EXPECT_EQ(device_.CreateRequest(nullptr, 1), nullptr);
    EXPECT_TRUE(NothingWritten(*rig_.board));
}

}  // namespace
}  // namespace qbx::test
