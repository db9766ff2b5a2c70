// What the board sends up: frames in both formats, error reports, status
// replies, version texts, and the damaged input the driver refuses.
#include <gtest/gtest.h>

#include <cstring>

#include <qbxl2/result_codes.h>

#include "drivers/dpm/dpm_test_support.h"
#include "support/frames.h"

namespace qbx::test {
namespace {

using namespace qbx::dpm;

// The device is set up by each test, not by the fixture, because the flags passed to Setup choose
// the receive format. Tests that need several formats or no service thread build their own board
// and device.
class MavixReceive : public ::testing::Test {
protected:
    // A failed assertion in here leaves only this helper, and the test itself goes on.
    void Open(unsigned long flags) {
        ASSERT_EQ(device_.Setup(flags), QBX_OK);
        ASSERT_EQ(device_.BusOn(500, 0), QBX_OK);
    }

    DpmBoardOnBus rig_{"receive"};
    TestMavixDevice device_{rig_.name};
};

TEST_F(MavixReceive, FramesArriveInBothFormats) {
    for (unsigned long flags : {0ul, static_cast<unsigned long>(QBX_SETUP_FAST_QUEUES)}) {
        // A new board and device for each format, so the counters checked at the end start from
        // zero.
        DpmBoardOnBus rig("formats");
        TestMavixDevice device(rig.name);
        ASSERT_EQ(device.Setup(flags), QBX_OK);
        rig.board->InjectFrames({MakeFrame(0x123, {1, 2, 3}), MakeFrame(0x7FF, {}, false, true, 4),
                                 MakeFrame(0x1ABCDE, {9, 8}, true)});
        const bool fast = flags != 0;
        // The normal format carries standard frames only, so the extended frame is dropped and two
        // of the three arrive.
        ASSERT_TRUE(device.WaitForFrames(fast ? 3 : 2));
        const std::vector<FrameSeen> frames = device.Frames();
        EXPECT_EQ(frames[0].id, 0x123u);
        EXPECT_EQ(frames[0].len, 3);
        EXPECT_EQ(frames[0].data[2], 3);
        EXPECT_EQ(frames[0].direction, QBX_DIRECTION_RX);
        EXPECT_GT(frames[0].year, 2000) << "stamped";
        EXPECT_EQ(frames[1].id, 0x7FFu);
        EXPECT_EQ(frames[1].rtr, 1);
        // A remote frame keeps its requested length of 4 although it carries no data.
        EXPECT_EQ(frames[1].len, 4);
        if (fast) {
            EXPECT_EQ(frames[2].ext, 1);
            EXPECT_EQ(frames[2].id, 0x1ABCDEu);
            EXPECT_EQ(frames[2].data[1], 8);
        }
        EXPECT_EQ(Load(device.status.reportedStdMessages), 2u);
        EXPECT_EQ(Load(device.status.reportedExtMessages), fast ? 1u : 0u);
    }
}

TEST_F(MavixReceive, AFastRecordWithALengthAboveEightYieldsItsEightBytes) {
    Open(QBX_SETUP_FAST_QUEUES);
    Record r{};
    // The low four bits hold the length, here 15, which must be cut to the 8 data bytes a record
    // has.
    r[kOffRecordInfo] = 0x0F;
    // This byte holds the upper eight of the eleven identifier bits, so 0x20 << 3 gives 0x100.
    r[kOffRecordId] = 0x20;
    for (int i = 0; i < 8; ++i) r[kOffRecordData + i] = uint8_t(0xA0 + i);
    rig_.board->QueueRecord(r);
    ASSERT_TRUE(device_.WaitForFrames(1));
    const FrameSeen frame = device_.Frames()[0];
    EXPECT_EQ(frame.id, 0x100u);
    EXPECT_EQ(frame.len, 8);
    EXPECT_EQ(frame.data[7], 0xA7);
    EXPECT_EQ(frame.afterData, 0) << "nothing beyond the record";
}

TEST_F(MavixReceive, AMessageWhoseLengthExceedsTheMessageIsRefused) {
    Open(0);
    Message bad;
    BuildErrorReport(bad, ErrorFields{kErrorBus, 2, 0, 0, 1, 2});
    // The length is overwritten after building, so it is the only damage: 253 is more than a
    // message can hold.
    StoreLE16(bad.data() + kOffLength, 253);
    rig_.board->QueueMessage(bad);
    Message good;
    BuildErrorReport(good, ErrorFields{kErrorOverrun, 2, 0, 0, 0, 0});
    rig_.board->QueueMessage(good);
    // The intact message is queued second and serves as a marker: once its report arrives, the
    // damaged one has been dealt with.
    ASSERT_TRUE(device_.Log().WaitForErrorCode(kErrorOverrun));
    const std::vector<ErrorSeen> errors = device_.Errors();
    EXPECT_EQ(errors.back().data[0], kErrorOverrun) << "the damaged message was not dispatched";
    for (const ErrorSeen& e : errors) EXPECT_NE(e.data[0], kErrorBus);
}

TEST_F(MavixReceive, ReceiveRequestReportsEmptyQueuesAndDamagedLengths) {
    DpmBoardOnBus rig("direct");
    TestMavixDevice device(rig.name);
    // Must be set before Setup, or a service thread would take the messages this test wants to
    // read.
    device.waitCount = 0;   // no service thread: the test reads itself
    ASSERT_EQ(device.Setup(0), QBX_OK);
    Message m;
    m.fill(0xEE);
    Record r;
    r.fill(0xEE);
    while (rig.board->MessagesWaiting() > 0) ASSERT_EQ(device.ReceiveRequest(m.data(), 1), QBX_OK);
    // The two queues answer differently when empty: the message queue reports a failed transfer,
    // the queue of fast records reports empty.
    EXPECT_EQ(device.ReceiveRequest(m.data(), 1), QBX_E_TRANSFER_FAILED);
    EXPECT_EQ(device.ReceiveRequest(r.data(), 2), QBX_E_EMPTY);

    Message bad;
    BuildCommand(bad, kTypeVersionText);
    StoreLE16(bad.data() + kOffLength, 0x1000);
    rig.board->QueueMessage(bad);
    // The earlier reads have written to the buffer, so it is filled again to show that the refused
    // read leaves it untouched.
    m.fill(0xEE);
    EXPECT_EQ(device.ReceiveRequest(m.data(), 1), QBX_E_TRANSFER_FAILED);
    EXPECT_EQ(m[0], 0xEE) << "nothing was read";
}

TEST_F(MavixReceive, AVersionTextWithoutAZeroByteIsCutAtTheEndOfTheMessage) {
    Open(0);
    Message text;
    // The length covers only the six characters "FW 3.4". The eight X bytes copied behind them,
    // with no zero byte between, must not show up in the text.
    StartMessage(text, kTypeVersionText, 6);
    std::memcpy(text.data() + kOffData, "FW 3.4XXXXXXXX", 14);
    rig_.board->QueueMessage(text);
    // The dispatcher keeps the text without a hook: watch the field itself.
    ASSERT_TRUE(Eventually([&] {
        char text[sizeof device_.info.firmwareText];
        // Compares a copy, since the service thread may be writing the field. The "Firmware:" line
        // in front is added by the driver and is not in the message.
        qbx::StoreText(text, device_.info.firmwareText, sizeof text);
        return std::strcmp(text, "Firmware:\nFW 3.4") == 0;
    }));
}

TEST_F(MavixReceive, ErrorReportsRecordTheControllerStatus) {
    Open(0);
    Message report;
    BuildErrorReport(report, ErrorFields{kErrorBus, 2, 0x41, 0x80, 5, 7});
    rig_.board->QueueMessage(report);
    ASSERT_TRUE(device_.Log().WaitForErrorCode(kErrorBus));
    for (const ErrorSeen& e : device_.Errors()) {
        // Other reports, such as the state report of bus on, may be in the log too and are
        // skipped.
        if (e.data[0] != kErrorBus) continue;
        EXPECT_EQ(e.subType, 1);
        EXPECT_EQ(e.data[5], 7);
        EXPECT_EQ(e.data[6], 0) << "ecc stays 0";
    }
    // 0x41 has bit 0 set and 0x80 has bit 7 set, so each bit can come only from its own register
    // byte. The counters 5 and 7 differ for the same reason.
    EXPECT_EQ(Load(device_.srBit0), 1);
    EXPECT_EQ(Load(device_.mrBit7), 1);
    EXPECT_EQ(Load(device_.rxerr), 5);
    EXPECT_EQ(Load(device_.txerr), 7);
    EXPECT_EQ(Load(device_.status.busUnavailable), 1);
}

TEST_F(MavixReceive, GetDeviceStatusGivesTheBoardsFreshStatus) {
    Open(0);
    // Waits until the report of bus on has been handled, so that it cannot arrive later and change
    // the fields checked below.
    ASSERT_TRUE(Eventually([&] { return Load(device_.status.busUnavailable) == 0; }))
        << "the state report of bus on";
    ASSERT_EQ(device_.SetDeviceBErrQuota(9), QBX_OK);
    ASSERT_TRUE(rig_.board->Model()->InjectBusError(emu::sja1000::kEccBitError));   // txerr 8
    __deviceStatus status{};
    // A value the board never reports, so the 0 expected below proves that the structure was
    // written.
    status.busUnavailable = 7;
    ASSERT_EQ(device_.GetDeviceStatus(&status), QBX_OK);
    EXPECT_EQ(status.busUnavailable, 0);
    EXPECT_EQ(Load(device_.txerr), 8);
    // The quota was set to 9 and the injected error used one, 9 - 1 = 8.
    EXPECT_EQ(Load(device_.quota), 8u) << "one bus error used one of the quota";
    EXPECT_EQ(Load(device_.info.controllerType), 2);
    EXPECT_EQ(Load(device_.mrBit0), 0) << "out of reset mode";
    EXPECT_EQ(device_.GetDeviceStatus(nullptr), QBX_E_NULL_POINTER);
}

TEST_F(MavixReceive, WithoutAReplyGetDeviceStatusTimesOutWithTheLastKnownStatus) {
    Open(0);
    rig_.board->InjectFrames({MakeFrame(0x10, {1, 2})});
    ASSERT_TRUE(device_.WaitForFrames(1));
    rig_.board->SetStatusControllerType(1);   // a reply that OnStatus never sees
    __deviceStatus status{};
    // Values that cannot be right after one frame with two data bytes, so the copy is visible even
    // though the call times out.
    status.busUnavailable = 9;
    status.reportedStdBytes = 99;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device_.GetDeviceStatus(&status), QBX_E_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(status.reportedStdMessages, 1u) << "the last known status is copied";
    EXPECT_EQ(status.reportedStdBytes, 2u);
    // Either 0 or 1 is accepted, as the state report of bus on may not have been handled yet; the
    // 9 from above must be gone.
    EXPECT_LE(status.busUnavailable, 1);
}

TEST_F(MavixReceive, AStatusReplyOfAnotherControllerTypeReachesOnControl) {
    Open(0);
    rig_.board->SetStatusControllerType(1);
    __deviceStatus status{};
    // The reply does arrive, but as a general control request that does not end the wait, so the
    // call runs into its timeout.
    EXPECT_EQ(device_.GetDeviceStatus(&status), QBX_E_TIMEOUT);
    ASSERT_TRUE(device_.Log().WaitForControls(1));
    const ControlSeen reply = device_.Log().Controls()[0];
    EXPECT_EQ(reply.type, QBX_REQUEST_CONTROL);
    // A reply of controller type 2 would carry QBX_CONTROL_STATUS and its fields; this one is
    // passed on with neither.
    EXPECT_EQ(reply.subType, 0);
    EXPECT_EQ(reply.data[0], 0) << "an empty data area";
    EXPECT_EQ(Load(device_.info.controllerType), 2) << "not taken from the reply";
}

TEST_F(MavixReceive, AStatusReplyWithoutTheWordFourIsIgnored) {
    Open(0);
    Message reply;
    BuildStatusReply(reply, StatusFields{2, 0, 0, 0, 0, 0, 0});
    // Replaces the 4 the reply starts with, its only difference from a valid one.
    reply[kOffData] = 3;
    rig_.board->QueueMessage(reply);
    BuildDetectionReport(reply, 5, 0x1C00);   // an unknown report code: no request either
    rig_.board->QueueMessage(reply);
    // Without fast queues the frame travels in the same queue as the two messages, so its arrival
    // shows that both were handled and left nothing in the logs.
    rig_.board->InjectFrames({MakeFrame(0x55, {})});
    ASSERT_TRUE(device_.WaitForFrames(1));
    EXPECT_TRUE(device_.Log().Controls().empty());
    EXPECT_TRUE(device_.Log().AutoBauds().empty());
}

TEST_F(MavixReceive, CreateRequestOfTheDocumentedExamples) {
    Message m;
    StartMessage(m, kTypeFrameIn, kFrameLength);
    // The identifier is (0xFF << 3) | (0xF0 >> 5) = 0x7F8 | 7 = 0x7FF. Bit 4 of the second byte
    // marks a remote frame, and its low four bits give length 0.
    m[kOffData + 2] = 0xFF;
    m[kOffData + 3] = 0xF0;
    // The caller owns the request, and CreateRequest works on a device that was never set up.
    std::unique_ptr<CRequest> frame(device_.CreateRequest(m.data(), 1));
    ASSERT_NE(frame, nullptr);
    auto* can = static_cast<CCANRequest*>(frame.get());
    EXPECT_EQ(can->id, 0x7FFu);
    EXPECT_EQ(can->rtr, 1);
    EXPECT_EQ(can->len, 0);
    EXPECT_EQ(can->direction, QBX_DIRECTION_RX);

    BuildDetectionReport(m, 17, 0x1C00);
    std::unique_ptr<CRequest> baud(device_.CreateRequest(m.data(), 1));
    ASSERT_NE(baud, nullptr);
    auto* ab = static_cast<CAutoBaudRequest*>(baud.get());
    EXPECT_EQ(ab->type, QBX_REQUEST_AUTOBAUD);
    EXPECT_EQ(ab->GetBitRateMacro(), 0x1C00);
    // Report code 17 becomes status 3, a detected rate; code 5 in the test above yields no request
    // at all.
    EXPECT_EQ(ab->GetStatus(), 3);
    EXPECT_EQ(ab->year + ab->month + ab->second + ab->millisecond, 0) << "not stamped";
    EXPECT_EQ(ab->direction, 0);

    BuildStatusReply(m, StatusFields{2, 0x0C, 0x02, 3, 4, 0x55, 6});
    std::unique_ptr<CRequest> status(device_.CreateRequest(m.data(), 1));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->type, QBX_REQUEST_CONTROL);
    EXPECT_EQ(status->subType, QBX_CONTROL_STATUS);
    // The last field, 6, lands at index 7, with zeros on both sides of it.
    EXPECT_EQ(Bytes(status->dataArea, status->dataArea + 9), (Bytes{2, 0x0C, 0x02, 3, 4, 0x55, 0, 6, 0}));
    EXPECT_NE(dynamic_cast<CStatusRequest*>(status.get()), nullptr);

    BuildCommand(m, 0x99);
    // An unknown message type gives null, so callers must check the result before using it.
    EXPECT_EQ(device_.CreateRequest(m.data(), 1), nullptr);
}

}  // namespace
}  // namespace qbx::test
