// The library's DPM board on a controller that queues frames itself, as the
// SocketCAN controller does: it is told the semaphore of the frame queue, a
// read that finds its queue empty takes from it at most the room the queue
// has, takes the first frame unannounced, and the semaphore counts stay in
// step with the queues. Also: a bus on the controller cannot join fails, and
// frames the controller lost are reported once until the host reads.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <mutex>
#include <vector>

#include "formats/dpm_message.h"
#include "boards/dpm_board.h"
#include "platform/platform.h"
#include "support/frames.h"

namespace qbx::board {
namespace {

using namespace qbx::dpm;

// Holds frames until the board takes them; remembers what it was told.
class QueueingController final : public CanController {
public:
    void SetEvents(CanControllerEvents* events) override { events_ = events; }
    void LoadBitTiming(BitTiming timing) override { timing_ = timing; }
    BitTiming LoadedBitTiming() const override { return timing_; }
    void SetListenOnly(bool) override {}
    StartResult Start() override { return startResult; }
    void Stop() override {}
    void Reset() override {}
    SendResult Send(const CanFrame&) override { return SendResult::kSent; }
    ControllerStatus Status() const override { return ControllerStatus{}; }
    ControllerStatus QueryStatus() override {
        ++queries;
        ControllerStatus s;
        s.rxerr = 7;
        s.txerr = 9;
        return s;
    }
    void Shutdown() override { events_ = nullptr; }
    void WatchWith(QBXHandle event) override { watched = event; }
    bool HasOwnQueue() const override { return true; }
    bool Take(Intake& into, size_t frames) override {
        asked.push_back(frames);
        into.Clear();
        while (!held.empty() && into.frameCount < frames && into.frameCount < Intake::kMaxFrames) {
            into.frames[into.frameCount++] = held.front();
            held.pop_front();
        }
        into.taken = into.frameCount;
        return !held.empty();
    }
    void ReportOverrun() {
        ControllerError e;
        e.kind = ControllerError::kOverrun;
        events_->OnControllerError(e);
    }

    std::deque<CanFrame> held;
    std::vector<size_t> asked;
    QBXHandle watched = QBX_NO_HANDLE;
    StartResult startResult = StartResult::kStarted;
    int queries = 0;

private:
    CanControllerEvents* events_ = nullptr;
    BitTiming timing_;
};

class DpmBoardPolling : public ::testing::Test {
protected:
    DpmBoardPolling() {
        auto controller = std::make_unique<QueueingController>();
        controller_ = controller.get();
        board_ = std::make_unique<DpmBoard>("dpm_polling_test", std::move(controller));
        EXPECT_TRUE(board_->OnOpen());
        std::array<uint8_t, kSemaphoresBufferSize> b;
        BuildSemaphores(b, normal_, fast_);
        EXPECT_TRUE(Control(kIoctlSemaphores, b.data(), b.size()));
    }
    ~DpmBoardPolling() override {
        board_->OnClose();
        board_.reset();
        os::CloseHandle(normal_);
        os::CloseHandle(fast_);
    }

    bool Control(uint32_t code, void* buffer, uint32_t length) {
        uint32_t returned = 0;
        return board_->OnControl(code, buffer, length, &returned);
    }
    bool Write(const MessageBytes& message) {
        BlockBytes block;
        PutMessage(block, message);
        return Control(kIoctlWriteMessage, block.data(), block.size());
    }
    void UseFastRecords(int32_t length) {
        std::array<uint8_t, kFastQueuesBufferSize> f;
        BuildFastQueues(f, 32, length);
        ASSERT_TRUE(Control(kIoctlFastQueues, f.data(), f.size()));
        MessageBytes m;
        BuildFrameFormat(m, kFormatFast);
        ASSERT_TRUE(Write(m));
    }
    void ConfigureMessageQueue(int32_t length) {
        std::array<uint8_t, kQueuesBufferSize> b;
        const uint32_t code = BuildQueueConfig(b, QueueLengths{20, length, 0, 0});
        ASSERT_TRUE(Control(code, b.data(), b.size()));
    }
    // Reads one block of `code`; its status.
    int32_t Read(uint32_t code, BlockBytes* block) {
        EXPECT_TRUE(Control(code, block->data(), block->size()));
        return BlockStatus(*block);
    }
    // Takes every release the semaphore holds.
    static int Count(QBXHandle semaphore) {
        int n = 0;
        while (os::WaitOne(semaphore, 0) == 0) ++n;
        return n;
    }
    void Hold(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            controller_->held.push_back(qbx::test::MakeFrame(uint32_t(0x100 + i), {uint8_t(i)}));
        }
    }

    QBXHandle normal_ = os::MakeSemaphore(0, 1000);
    QBXHandle fast_ = os::MakeSemaphore(0, 1000);
    QueueingController* controller_ = nullptr;
    std::unique_ptr<DpmBoard> board_;
};

TEST_F(DpmBoardPolling, TheControllerWatchesTheSemaphoreOfTheFrameQueue) {
    EXPECT_EQ(controller_->watched, normal_) << "normal messages carry the frames";
    UseFastRecords(32);
    EXPECT_EQ(controller_->watched, fast_) << "fast records carry the frames";
    MessageBytes reset;
    BuildCommand(reset, kTypeReset);
    ASSERT_TRUE(Write(reset));
    EXPECT_EQ(controller_->watched, normal_) << "a reset returns to the normal format";
    board_->OnClose();
    EXPECT_EQ(controller_->watched, QBX_NO_HANDLE);
}

// Cases: the queue's length, frames the controller holds; the read gets the
// first at once and the rest are announced, within the queue's room.
TEST_F(DpmBoardPolling, AnEmptyReadTakesTheFirstFrameAndAnnouncesOnlyTheRestWithinTheRoom) {
    struct Case { int32_t queueLength; size_t held; size_t asked; int announced; size_t left; } cases[] = {
        {32, 5, 32, 4, 0},
        {3, 10, 3, 2, 7},
        {1, 1, 1, 0, 0},
    };
    UseFastRecords(32);
    for (const Case& c : cases) {
        UseFastRecords(c.queueLength);
        controller_->asked.clear();
        Hold(c.held);
        BlockBytes block{};
        ASSERT_EQ(Read(kIoctlReadRecord, &block), 1) << c.queueLength;
        EXPECT_EQ(DecodeFastRecord(ConstRecord(block.data() + kOffBlockRecord, kRecordSize)).id, 0x100u);
        ASSERT_EQ(controller_->asked.size(), 1u);
        EXPECT_EQ(controller_->asked[0], c.asked) << "took at most the room of the queue";
        EXPECT_EQ(Count(fast_), c.announced) << c.queueLength;
        EXPECT_EQ(board_->RecordsWaiting(), size_t(c.announced));
        EXPECT_EQ(controller_->held.size(), c.left) << "what did not fit stays with the controller";
        EXPECT_EQ(board_->Dropped(), 0u);
        // Reading what was announced takes nothing.
        for (int i = 0; i < c.announced; ++i) ASSERT_EQ(Read(kIoctlReadRecord, &block), 1);
        EXPECT_EQ(controller_->asked.size(), 1u);
        controller_->held.clear();
    }
}

TEST_F(DpmBoardPolling, NormalMessagesKeepTheLastSlotAndAReadWithNothingHeldFindsNone) {
    ConfigureMessageQueue(40);
    BlockBytes block{};
    EXPECT_EQ(Read(kIoctlReadMessage, &block), -1) << "nothing held: none waiting";
    Hold(3);
    ASSERT_EQ(Read(kIoctlReadMessage, &block), 1);
    EXPECT_EQ(controller_->asked.back(), 39u) << "the last slot is for the queue-full report";
    EXPECT_EQ(MessageType(ConstMessage(block.data() + kOffBlockMessage, kMessageSize)), kTypeFrameIn);
    EXPECT_EQ(Count(normal_), 2);
    EXPECT_EQ(board_->MessagesWaiting(), 2u);
}

TEST_F(DpmBoardPolling, AMessageReadPollsForTheRoomOfTheRecordQueueInTheFastFormat) {
    UseFastRecords(4);
    board_->InjectFrames({qbx::test::MakeFrame(0x1, {1}), qbx::test::MakeFrame(0x2, {2}),
                          qbx::test::MakeFrame(0x3, {3})});
    ASSERT_EQ(Count(fast_), 3);
    Hold(5);
    BlockBytes block{};
    EXPECT_EQ(Read(kIoctlReadMessage, &block), -1) << "the frames go to the record queue";
    ASSERT_EQ(controller_->asked.size(), 1u);
    EXPECT_EQ(controller_->asked[0], 1u) << "one record slot was left";
    EXPECT_EQ(Count(fast_), 1) << "announced in the record queue";
    EXPECT_EQ(board_->Dropped(), 0u);
    EXPECT_EQ(controller_->held.size(), 4u);
}

TEST_F(DpmBoardPolling, ABusOnThatCannotJoinTheBusFailsTheWrite) {
    MessageBytes busOn;
    BuildCommand(busOn, kTypeBusOn);
    controller_->startResult = StartResult::kRateMismatch;
    EXPECT_FALSE(Write(busOn));
    controller_->startResult = StartResult::kStarted;
    EXPECT_TRUE(Write(busOn));
}

TEST_F(DpmBoardPolling, LostFramesAreReportedOnceUntilTheHostReads) {
    controller_->ReportOverrun();
    controller_->ReportOverrun();
    ASSERT_EQ(Count(normal_), 1);
    BlockBytes block{};
    ASSERT_EQ(Read(kIoctlReadMessage, &block), 1);
    const ConstMessage m(block.data() + kOffBlockMessage, kMessageSize);
    ASSERT_EQ(MessageType(m), kTypeErrorReport);
    EXPECT_EQ(DecodeErrorReport(m).code, kErrorOverrun);
    controller_->ReportOverrun();
    EXPECT_EQ(Count(normal_), 1) << "after the read the next overrun is reported";
}

TEST_F(DpmBoardPolling, AStatusQueryAsksTheControllerForItsCurrentCounters) {
    MessageBytes query;
    BuildStatusQuery(query);
    ASSERT_TRUE(Write(query));
    EXPECT_EQ(controller_->queries, 1);
    BlockBytes block{};
    ASSERT_EQ(Read(kIoctlReadMessage, &block), 1);
    StatusFields s;
    ASSERT_TRUE(DecodeStatusReply(ConstMessage(block.data() + kOffBlockMessage, kMessageSize), &s));
    EXPECT_EQ(s.rxerr, 7);
    EXPECT_EQ(s.txerr, 9);
}

}  // namespace
}  // namespace qbx::board
