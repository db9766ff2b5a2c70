// Interrupt moderation of the emulated PeliCAN board: the signal for an idle
// driver is held until enough records wait, the delay ran out, or the queue
// is full; records are never lost or left unsignalled.
#include "pcan_board_fixture.h"

namespace qbx::emu::testing {
namespace {

PcanBoardConfig Moderated(unsigned frames, std::chrono::microseconds delay, size_t capacity = 64) {
    PcanBoardConfig config;
    config.moderationFrames = frames;
    config.moderationDelay = delay;
    config.queueCapacity = capacity;
    return config;
}

PcanRecord Frame(uint32_t id) { return EncodeMessageRecord(PatternFrame(id, 8), 0); }

class ModerationByCount : public PcanBoardTest {
protected:
    ModerationByCount() : PcanBoardTest(Moderated(4, std::chrono::hours(1))) {}
};

TEST_F(ModerationByCount, TheSignalComesWithTheRecordThatReachesTheCount) {
    ASSERT_TRUE(Register());
    for (uint32_t id = 1; id <= 3; ++id) board.QueueRecord(Frame(id));
    EXPECT_EQ(signals.Count(), 0u);
    board.QueueRecord(Frame(4));
    EXPECT_EQ(signals.Count(), 1u);
    EXPECT_EQ(ReadAll().size(), 4u);
    // The driver read everything: the next batch is held again.
    for (uint32_t id = 5; id <= 7; ++id) board.QueueRecord(Frame(id));
    EXPECT_EQ(signals.Count(), 1u);
    board.QueueRecord(Frame(8));
    EXPECT_EQ(signals.Count(), 2u);
}

class ModerationByDelay : public PcanBoardTest {
protected:
    ModerationByDelay() : PcanBoardTest(Moderated(0, std::chrono::milliseconds(5))) {}
};

TEST_F(ModerationByDelay, TheTimerSignalsTheLastRecordsOfABurst) {
    ASSERT_TRUE(Register());
    board.QueueRecord(Frame(1));
    board.QueueRecord(Frame(2));
    ASSERT_TRUE(signals.WaitFor(1));
    EXPECT_EQ(signals.Last(), kEvent);
    EXPECT_EQ(ReadAll().size(), 2u);
    board.QueueRecord(Frame(3));
    ASSERT_TRUE(signals.WaitFor(2));
    EXPECT_EQ(ReadAll().size(), 1u);
}

class ModerationWithASmallQueue : public PcanBoardTest {
protected:
    ModerationWithASmallQueue() : PcanBoardTest(Moderated(8, std::chrono::hours(1), 4)) {}
};

TEST_F(ModerationWithASmallQueue, AFullQueueSignalsAtOnce) {
    ASSERT_TRUE(Register());
    // Four slots, the last one the overrun record's: the second record leaves
    // room for one frame more, which must be read before a further one comes.
    board.QueueRecord(Frame(1));
    EXPECT_EQ(signals.Count(), 0u);
    board.QueueRecord(Frame(2));
    EXPECT_EQ(signals.Count(), 1u);
    EXPECT_EQ(ReadAll().size(), 2u);
    EXPECT_EQ(board.RecordsDropped(), 0u);
}

}  // namespace
}  // namespace qbx::emu::testing
