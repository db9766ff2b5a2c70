// The emulated DPM board on its own, through its control codes: buffer
// checks, queue configuration, the semaphores, the queues towards the host,
// overruns and the firmware's answers.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "dpm_board.h"
#include "formats/dpm_message.h"
#include "platform/platform.h"
#include "support/frames.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::emu {
namespace {

using namespace qbx::dpm;
using Bytes = std::vector<uint8_t>;

// Calls OnControl directly, without a driver or a device namespace in between. Commands are
// answered within the write, so a test can read the reply straight after it without waiting.
class DpmBoardTest : public ::testing::Test {
protected:
    bool Control(uint32_t code, void* buffer, uint32_t length) {
        uint32_t returned = 0;
        return board_.OnControl(code, buffer, length, &returned);
    }
    bool Write(const MessageBytes& message) {
        BlockBytes block;
        PutMessage(block, message);
        return Control(kIoctlWriteMessage, block.data(), block.size());
    }
    // Reads one message; its block status through `status`.
    MessageBytes Read(int32_t* status) {
        // The message is copied out whatever the status says, so a caller has to look at `status`
        // before trusting the bytes: with -1 there was no message to read.
        BlockBytes block;
        EXPECT_TRUE(Control(kIoctlReadMessage, block.data(), block.size()));
        *status = BlockStatus(block);
        MessageBytes m;
        std::copy_n(block.begin() + kOffBlockMessage, kMessageSize, m.begin());
        return m;
    }
    // The builder returns the control code that belongs to the lengths, so the request has to use
    // that code and not a fixed one. The two lengths after q1 and q2 are left at 0.
    void ConfigureQueues(int32_t q1, int32_t q2) {
        std::array<uint8_t, kQueuesBufferSize> b;
        const uint32_t code = BuildQueueConfig(b, QueueLengths{q1, q2, 0, 0});
        ASSERT_TRUE(Control(code, b.data(), b.size()));
    }

    // Declared before the board because the board's initializer uses it. Tests attach a TestNode
    // to the same bus to see what the board sends.
    std::shared_ptr<VirtualBus> bus_ = VirtualBus::Get("dpm_board_test_bus");
    DpmBoard board_{"dpm_board_test", bus_};
};

TEST_F(DpmBoardTest, ShortBuffersAndUnknownCodesFailAndLeaveTheBufferAlone) {
    struct Case { uint32_t code; uint32_t length; } cases[] = {
        {kIoctlReadMessage, kBlockSize - 1}, {kIoctlReadRecord, 16}, {kIoctlWriteMessage, 100},
        {kIoctlWriteRecord, 0}, {kIoctlQueues, 19}, {kIoctlQueuesFour, 4}, {kIoctlSemaphores, 15},
        {kIoctlFastQueues, 8}, {kIoctlNameFields, 47}, {kIoctlVersion, 7}, {0x222408, 280}, {0, 0},
    };
    for (const Case& c : cases) {
        // The buffer is one byte longer than the length passed on. The extra 0xEE byte shows a
        // write just past the stated end, and the others show a write before the length was
        // checked. With length 0 a null pointer is passed.
        std::vector<uint8_t> buffer(c.length + 1, 0xEE);
        EXPECT_FALSE(Control(c.code, c.length ? buffer.data() : nullptr, c.length)) << std::hex << c.code;
        for (uint8_t b : buffer) ASSERT_EQ(b, 0xEE) << std::hex << c.code;
    }
    EXPECT_FALSE(Control(kIoctlVersion, nullptr, 8)) << "a null buffer with a length";
}

TEST_F(DpmBoardTest, QueueLengthsAreChecked) {
    // The first two lengths must be at least 1, while 0 is accepted for the last two. The upper
    // limit is 128: 129 is refused in the first and in the third place, and 128 passes in the
    // fourth.
    struct Case { QueueLengths q; bool ok; } cases[] = {
        {{20, 40, 0, 0}, true}, {{0, 40, 0, 0}, false}, {{20, 0, 0, 0}, false}, {{129, 40, 0, 0}, false},
        {{20, 40, 3, 128}, true}, {{20, 40, 129, 1}, false}, {{20, -1, 0, 0}, false},
    };
    for (const Case& c : cases) {
        std::array<uint8_t, kQueuesBufferSize> b;
        const uint32_t code = BuildQueueConfig(b, c.q);
        EXPECT_EQ(Control(code, b.data(), b.size()), c.ok) << c.q.queue1 << " " << c.q.queue2 << " " << c.q.queue3;
    }
    std::array<uint8_t, kFastQueuesBufferSize> f;
    // The record queue has its own limits, from 1 to 1000. Both neighbours, 0 and 1001, are
    // refused before the accepted value is read back through FastQueues().
    BuildFastQueues(f, 32, 0);
    EXPECT_FALSE(Control(kIoctlFastQueues, f.data(), f.size()));
    BuildFastQueues(f, 32, 1001);
    EXPECT_FALSE(Control(kIoctlFastQueues, f.data(), f.size()));
    BuildFastQueues(f, 1, 1000);
    EXPECT_TRUE(Control(kIoctlFastQueues, f.data(), f.size()));
    EXPECT_EQ(board_.FastQueues().queue2, 1000);
}

TEST_F(DpmBoardTest, ReadsGiveStatusOneOrNoneWaiting) {
    int32_t status = 0;
    Read(&status);
    EXPECT_EQ(status, -1) << "an empty message queue";
    BlockBytes block;
    // The fill makes sure that the status 0 below was written by the board. Left untouched, the
    // field would hold 0xEE bytes.
    block.fill(0xEE);
    ASSERT_TRUE(Control(kIoctlReadRecord, block.data(), block.size()));
    // The two reads differ when nothing waits: a message read gives -1 and a record read gives 0.
    // A host has to test for 1 rather than for one particular other value.
    EXPECT_EQ(BlockStatus(block), 0) << "an empty record queue";

    MessageBytes query;
    BuildCommand(query, kTypeVersionQuery);
    ASSERT_TRUE(Write(query));
    const MessageBytes text = Read(&status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(text[kOffType], kTypeVersionText);
    char out[64];
    ExtractVersionText(text, out, sizeof out);
    EXPECT_STREQ(out, "Zelmor DPM firmware 2.1");
}

TEST_F(DpmBoardTest, SemaphoresAreReleasedForWhatWaitsAndForEachNewMessage) {
    MessageBytes query;
    BuildStatusQuery(query);
    ASSERT_TRUE(Write(query));
    ASSERT_TRUE(Write(query));   // two replies wait before registration
    const os::Handle first = os::MakeSemaphore(0, 1000);
    const os::Handle second = os::MakeSemaphore(0, 1000);
    std::array<uint8_t, kSemaphoresBufferSize> b;
    BuildSemaphores(b, first, second);
    // Registering has to make up for messages queued earlier. The two replies above give two
    // releases, so a host that waits once per message finds both of them. A third wait times out.
    ASSERT_TRUE(Control(kIoctlSemaphores, b.data(), b.size()));
    EXPECT_EQ(os::WaitOne(first, 0), 0);
    EXPECT_EQ(os::WaitOne(first, 0), 0);
    EXPECT_EQ(os::WaitOne(first, 0), os::kWaitTimeout) << "one release per waiting message";

    std::array<uint8_t, kFastQueuesBufferSize> f;
    BuildFastQueues(f, 32, 32);
    ASSERT_TRUE(Control(kIoctlFastQueues, f.data(), f.size()));
    MessageBytes format;
    BuildFrameFormat(format, kFormatFast);
    ASSERT_TRUE(Write(format));
    // In the fast format the frames are announced on the second semaphore, one release for each
    // record. One of them has an extended id, so both kinds are covered.
    board_.InjectFrames({test::MakeFrame(0x100, {1}), test::MakeFrame(0x1FFFFFFF, {2}, true)});
    EXPECT_EQ(os::WaitOne(second, 0), 0);
    EXPECT_EQ(os::WaitOne(second, 0), 0);
    EXPECT_EQ(os::WaitOne(second, 0), os::kWaitTimeout);
    EXPECT_EQ(board_.RecordsWaiting(), 2u);
    os::CloseHandle(first);
    os::CloseHandle(second);
}

// With 3 slots, frames 1 and 2 are stored, since the last slot is kept for the report. Frame 3
// finds no room and causes the report, and frame 4 is dropped silently. That makes 3 messages
// waiting and 2 frames dropped.
TEST_F(DpmBoardTest, AFullMessageQueueDropsAndSaysSoOnce) {
    ConfigureQueues(20, 3);
    board_.InjectFrames({test::MakeFrame(1, {}), test::MakeFrame(2, {}), test::MakeFrame(3, {}),
                         test::MakeFrame(4, {})});
    EXPECT_EQ(board_.MessagesWaiting(), 3u);
    EXPECT_EQ(board_.Dropped(), 2u);
    int32_t status;
    EXPECT_EQ(Read(&status)[kOffType], kTypeFrameIn);
    EXPECT_EQ(Read(&status)[kOffType], kTypeFrameIn);
    // The report is read after the two frames that were stored before it, so the host learns of
    // the gap at the place where it occurred.
    const MessageBytes report = Read(&status);
    ASSERT_EQ(report[kOffType], kTypeErrorReport);
    EXPECT_EQ(DecodeErrorReport(report).code, kErrorReceiveQueueFull);
}

// Records can fill both slots because the report goes to the message queue and needs no slot here.
// Frames 3 and 4 are dropped, and the pair still gives a single report.
TEST_F(DpmBoardTest, AFullRecordQueueDropsAndReportsInTheMessageQueue) {
    std::array<uint8_t, kFastQueuesBufferSize> f;
    BuildFastQueues(f, 32, 2);
    ASSERT_TRUE(Control(kIoctlFastQueues, f.data(), f.size()));
    MessageBytes format;
    BuildFrameFormat(format, kFormatFast);
    ASSERT_TRUE(Write(format));
    board_.InjectFrames({test::MakeFrame(1, {}), test::MakeFrame(2, {}), test::MakeFrame(3, {}),
                         test::MakeFrame(4, {})});
    EXPECT_EQ(board_.RecordsWaiting(), 2u);
    EXPECT_EQ(board_.Dropped(), 2u);
    ASSERT_EQ(board_.MessagesWaiting(), 1u) << "one report for the overrun";
    int32_t status;
    EXPECT_EQ(DecodeErrorReport(Read(&status)).code, kErrorReceiveQueueFull);
}

TEST_F(DpmBoardTest, TheFirmwareRunsCommandsAgainstItsController) {
    TestNode peer(bus_, 0x1C00);
    MessageBytes m;
    BuildBitTiming(m, 0x1C00);
    ASSERT_TRUE(Write(m));
    EXPECT_EQ(board_.Controller().LoadedBitTiming().Macro(), 0x1C00);
    BuildCommand(m, kTypeBusOn);
    ASSERT_TRUE(Write(m));
    EXPECT_EQ(board_.Controller().Status().sr & sja1000::kSrOffBus, 0);
    CanFrame frame;
    frame.id = 0x222;
    frame.dlc = 1;
    frame.data[0] = 0x5A;
    ASSERT_EQ(EncodeFrameMessage(frame, kTypeFrameOut, 0, m), kOk);
    ASSERT_TRUE(Write(m));
    ASSERT_TRUE(peer.WaitForFrames(1, std::chrono::seconds(5)));
    EXPECT_EQ(peer.Frames()[0], test::MakeFrame(0x222, {0x5A}));

    BuildStatusQuery(m);
    while (board_.MessagesWaiting() > 0) {
        int32_t status;
        Read(&status);
    }
    ASSERT_TRUE(Write(m));
    int32_t status;
    StatusFields s;
    ASSERT_TRUE(DecodeStatusReply(Read(&status), &s));
    EXPECT_EQ(s.controllerType, 2);
    EXPECT_EQ(s.mr & sja1000::kMrResetMode, 0);

    BuildCommand(m, kTypeReset);
    ASSERT_TRUE(Write(m));
    EXPECT_NE(board_.Controller().Status().mr & sja1000::kMrResetMode, 0);
    EXPECT_EQ(board_.FrameFormat(), kFormatNormal);
    EXPECT_EQ(board_.MessagesFromHost().size(), 5u) << "the firmware logs every message";
}

TEST_F(DpmBoardTest, ADetectionCommandWithoutTheGuardIsIgnored) {
    const Candidate candidates[] = {{0x1C00, 1, 10}};
    MessageBytes m;
    ASSERT_EQ(BuildPassiveDetection(m, candidates), kOk);
    // Clearing this one byte turns a well-formed command into one to ignore. The write still
    // succeeds, and the board neither starts detecting nor queues a reply.
    m[kOffData] = 0;
    ASSERT_TRUE(Write(m));
    EXPECT_FALSE(board_.Detecting());
    EXPECT_EQ(board_.MessagesWaiting(), 0u);
}

TEST_F(DpmBoardTest, RefusedRequestsReachNeitherTheFirmwareNorItsLog) {
    // The 1 counts requests that match the code, so the first write fails and the identical second
    // one passes. The fault log records the refused request, while the firmware's own log stays
    // empty.
    board_.Faults().RefuseRequest(1, RequestMatch::Code(kIoctlWriteMessage));
    MessageBytes m;
    BuildCommand(m, kTypeVersionQuery);
    EXPECT_FALSE(Write(m));
    EXPECT_TRUE(board_.MessagesFromHost().empty());
    EXPECT_EQ(board_.MessagesWaiting(), 0u);
    ASSERT_EQ(board_.Faults().Log().size(), 1u);
    EXPECT_TRUE(board_.Faults().Log()[0].refused);
    EXPECT_TRUE(Write(m));
    EXPECT_EQ(board_.MessagesWaiting(), 1u);
}

TEST_F(DpmBoardTest, NameFieldsAndVersionWords) {
    std::array<uint8_t, kNameFieldsBufferSize> n;
    ASSERT_TRUE(BuildNameFields(n, "board7", 42));
    ASSERT_TRUE(Control(kIoctlNameFields, n.data(), n.size()));
    // A null buffer with length 0 is valid for this code, which carries no data. A null buffer
    // with a length is refused, as the version request in an earlier test shows.
    ASSERT_TRUE(Control(kIoctlNameFieldsDone, nullptr, 0));
    EXPECT_EQ(board_.NameText(), "board7");
    EXPECT_EQ(board_.NameNumber(), 42);
    EXPECT_TRUE(board_.NameFieldsDone());
    std::array<uint8_t, kVersionBufferSize> v{};
    ASSERT_TRUE(Control(kIoctlVersion, v.data(), v.size()));
    EXPECT_EQ(Bytes(v.begin(), v.end()), (Bytes{0, 0, 0, 0, 0x01, 0x02, 0x03, 0x01}));
}

}  // namespace
}  // namespace qbx::emu
