// The four device-control codes, their buffers, the log and fault injection.

#include <thread>

#include "pcan_board_fixture.h"

namespace qbx::emu::testing {
namespace {

using CodesTest = PcanBoardTest;

// Frame i gets identifier 0x100 + i and fill i, so its first data byte is i x 1 = i. A test can
// therefore recognise each frame and its position from either the identifier or record byte 8. The
// fill is one byte and wraps after 255 frames; the identifier goes on counting.
std::vector<CanFrame> Numbered(size_t n) {
    std::vector<CanFrame> frames;
    for (size_t i = 0; i < n; ++i) {
        frames.push_back(PatternFrame(uint32_t(0x100 + i), 2, false, uint8_t(i)));
    }
    return frames;
}

// The count field at offset 4 carries bytes here, not records: three records of 32 bytes give 96,
// which fits in the low byte of the little-endian value. The returned length covers just the
// 8-byte header although the buffer is longer, and the rest of the buffer must stay zero.
TEST_F(CodesTest, PendingAnswersBytesOfWaitingRecords) {
    board.InjectFrames(Numbered(3));
    Buffer b = Header(pcan::kPendingBufferSize, 0);
    uint32_t returned = 0;
    ASSERT_TRUE(Control(pcan::kIoctlPending, b, &returned));
    Buffer expected(pcan::kPendingBufferSize, 0);
    expected[4] = 96;
    EXPECT_EQ(b, expected);
    EXPECT_EQ(returned, pcan::kIoctlHeaderSize);
}

// The driver's loop: ask what waits, read at most 20, ask again.
TEST_F(CodesTest, FiftyInjectedFramesAreReadAs20And20And10) {
    board.InjectFrames(Numbered(50));
    std::vector<size_t> reads;
    std::vector<PcanRecord> records;
    // The division turns waiting bytes into whole records: 1600 / 32 = 50 is capped to 20, then
    // 960 / 32 = 30 is capped to 20, then 320 / 32 = 10 is read as it is. The fourth look finds 0
    // bytes and ends the loop.
    for (uint32_t pending = PendingBytes(); pending >= 32; pending = PendingBytes()) {
        std::vector<PcanRecord> got = Read(std::min<uint32_t>(pending / 32, 20));
        reads.push_back(got.size());
        records.insert(records.end(), got.begin(), got.end());
    }
    EXPECT_EQ(reads, (std::vector<size_t>{20, 20, 10}));
    ASSERT_EQ(records.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(records[i][0], pcan::kKindMessage);
        EXPECT_EQ(records[i][1], 0x02);
        // The identifier is little-endian from record byte 4. Comparing it with the loop index
        // across all three reads shows that no frame is lost, repeated or reordered where one read
        // ends and the next begins.
        EXPECT_EQ(qbx::LoadLE32(records[i].data() + 4), 0x100 + i);
        EXPECT_EQ(records[i][8], uint8_t(i));
    }
    EXPECT_EQ(signals.Count(), 0u);   // no event registered
}

// One read request and its expected length, which is 8 header bytes plus 32 for each record
// delivered.
struct ReadRow {
    uint32_t count;
    size_t bufferSize;
    uint32_t returned;
};

class ReadCounts : public CodesTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadCounts, CountsAreClampedToTheLimitAndTheBuffer) {
    const ReadRow& row = GetParam();
    board.InjectFrames(Numbered(30));
    Buffer b = Header(row.bufferSize, row.count);
    uint32_t returned = 0;
    ASSERT_TRUE(Control(pcan::kIoctlReadRecords, b, &returned));
    EXPECT_EQ(returned, row.returned);
    // Derives the record count from the expected length, for example (648 - 8) / 32 = 20. The same
    // number must appear in the count field and be missing from the queue, so a read removes
    // exactly what it delivers.
    uint32_t n = (row.returned - 8) / 32;
    EXPECT_EQ(qbx::LoadLE32(b.data() + 4), n);
    EXPECT_EQ(board.RecordsWaiting(), 30u - n);
    // Header zeroed the buffer, so any nonzero byte past the returned length means that a partial
    // or surplus record was written.
    for (size_t i = row.returned; i < b.size(); ++i) {
        ASSERT_EQ(b[i], 0) << "written beyond the records at " << i;
    }
}

// A 1256-byte buffer has room for 39 records, so the rows that stop at 648 bytes show the board's
// own limit of 20. The row with 31 spare bytes holds three whole records and must not get a cut
// fourth. The largest 32-bit count would wrap if it were multiplied by 32 before being clamped.
INSTANTIATE_TEST_SUITE_P(Table, ReadCounts,
                         ::testing::Values(ReadRow{1, 1256, 40}, ReadRow{20, 1256, 648},
                                           ReadRow{0, 1256, 8}, ReadRow{21, 1256, 648},
                                           ReadRow{0xFFFFFFFF, 1256, 648},
                                           ReadRow{20, 8 + 3 * 32 + 31, 104},
                                           ReadRow{5, 8, 8}));

TEST_F(CodesTest, ReadWithNothingWaitingReturnsTheHeader) {
    // Starts at a value the board would not return, so that the 8 proves the length was written
    // even for an empty read.
    uint32_t returned = 99;
    Buffer b = Header(pcan::kReadBufferSize, 20);
    ASSERT_TRUE(Control(pcan::kIoctlReadRecords, b, &returned));
    EXPECT_EQ(returned, 8u);
}

struct ShortRow {
    uint32_t code;
    size_t size;
};

class ShortBuffers : public CodesTest, public ::testing::WithParamInterface<ShortRow> {};

// The first four rows are one byte too short for their code: 8 for the header, 40 for header and
// one record, 12 for header and event handle. The last two have enough room for a header, so there
// it is the code itself that must be refused.
TEST_P(ShortBuffers, FailAndLeaveTheBufferAlone) {
    board.InjectFrames(Numbered(2));
    // The fill pattern and the preset length of 77 make any write by a failing request visible,
    // including a write of zeros.
    Buffer b(GetParam().size, 0xA5);
    Buffer before = b;
    uint32_t returned = 77;
    EXPECT_FALSE(Control(GetParam().code, b, &returned));
    EXPECT_EQ(b, before);
    EXPECT_EQ(returned, 77u);
    EXPECT_EQ(board.RecordsWaiting(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, ShortBuffers,
                         ::testing::Values(ShortRow{pcan::kIoctlPending, 7},
                                           ShortRow{pcan::kIoctlReadRecords, 7},
                                           ShortRow{pcan::kIoctlSendRecord, 39},
                                           ShortRow{pcan::kIoctlRegisterEvent, 11},
                                           ShortRow{0x222410, 648},
                                           ShortRow{0, 20}));

// A null buffer must fail both with a length that would otherwise be sufficient and with length
// zero.
TEST_F(CodesTest, NullBufferFails) {
    uint32_t returned = 0;
    EXPECT_FALSE(board.OnControl(pcan::kIoctlPending, nullptr, 20, &returned));
    EXPECT_FALSE(board.OnControl(pcan::kIoctlPending, nullptr, 0, &returned));
}

TEST_F(CodesTest, SendRecordReturnsTheReplyInPlace) {
    Buffer b = Header(pcan::kSendBufferSize, 1);
    b[8] = pcan::kKindCommand;
    b[9] = pcan::kCmdQuery;
    b[10] = pcan::kQueryVersion;
    uint32_t returned = 0;
    ASSERT_TRUE(Control(pcan::kIoctlSendRecord, b, &returned));
    EXPECT_EQ(returned, 40u);
    // The reply overwrites the request record: the first three bytes are the echoed command and
    // the next five hold the version values. The returned 40 bytes are the header and this one
    // record, not the whole buffer.
    EXPECT_EQ(Buffer(b.begin() + 8, b.begin() + 16),
              (Buffer{0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x01, 0x03}));
}

// The count in the header decides how many records run. With zero, the request fails and the setup
// command lying in the payload must have no effect, although the buffer is large enough for it.
TEST_F(CodesTest, SendRecordWithCountZeroFailsAndTwoRecordsRunBoth) {
    Buffer zero = Header(pcan::kSendBufferSize, 0);
    zero[8] = pcan::kKindCommand;
    zero[9] = pcan::kCmdSetup;
    zero[11] = 5;
    EXPECT_FALSE(Control(pcan::kIoctlSendRecord, zero));
    EXPECT_EQ(board.SetupValue(), 0u);

    Buffer two = Header(pcan::kSendBufferSize, 2);
    two[8] = pcan::kKindCommand;
    two[9] = pcan::kCmdSetup;
    // Setup values are little-endian from record byte 3: 0xE8, 0x03 is 0x03E8 = 1000.
    two[11] = 0xE8;
    two[12] = 0x03;
    // The second record starts at 8 + 32 = 40, so its value byte is at 43. Two records make the
    // returned length 8 + 64 = 72.
    two[40] = pcan::kKindCommand;
    two[41] = pcan::kCmdBusErrorQuota;
    two[43] = 9;
    uint32_t returned = 0;
    ASSERT_TRUE(Control(pcan::kIoctlSendRecord, two, &returned));
    EXPECT_EQ(returned, 72u);
    EXPECT_EQ(board.SetupValue(), 1000u);
    EXPECT_EQ(board.BusErrorQuota(), 9);
}

// The signal marks the change from an empty queue to a waiting record, not each record. Reading
// everything arms it again, which is why the second frame from the peer signals while the first
// does not.
TEST_F(CodesTest, RegisteredEventIsSignalledWhenRecordsStartWaiting) {
    ASSERT_TRUE(Register());
    EXPECT_EQ(board.EventHandle(), kEvent);
    EXPECT_EQ(signals.Count(), 0u);
    BusOn();   // the start is reported: a state record
    EXPECT_EQ(signals.Count(), 1u);
    EXPECT_EQ(signals.Last(), kEvent);

    // The peer must use the same bit timing as the board; with another one its frames would arrive
    // as bus errors instead of messages.
    TestNode peer(bus, k500k);
    peer.Send(PatternFrame(1, 1));   // the queue was not empty: no new signal
    EXPECT_EQ(signals.Count(), 1u);
    EXPECT_EQ(ReadAll().size(), 2u);
    peer.Send(PatternFrame(2, 1));
    EXPECT_EQ(signals.Count(), 2u);
}

// A failed pending request sends the driver back to waiting for its event with records still
// queued. The board must then signal for the next record even though the queue was not empty, or
// the driver would sleep on unread data. The queue ends with 2 + 1 + 1 = 4 records because nothing
// was read.
TEST_F(CodesTest, DriverThatGaveUpIsWokenByTheNextRecord) {
    ASSERT_TRUE(Register());
    board.InjectFrames(Numbered(2));
    board.InjectFrames(Numbered(1));   // not read yet: no second signal
    EXPECT_EQ(signals.Count(), 1u);
    board.RefuseRequest(1, {pcan::kIoctlPending});
    Buffer b = Header(pcan::kPendingBufferSize, 0);
    EXPECT_FALSE(Control(pcan::kIoctlPending, b));   // the driver returns, records wait
    board.InjectFrames(Numbered(1));
    EXPECT_EQ(signals.Count(), 2u);
    EXPECT_EQ(board.RecordsWaiting(), 4u);
}

// Records that arrived before the registration produced no signal. Without one at registration, a
// driver that waits first and reads later would miss them until another record came.
TEST_F(CodesTest, RegisteringWhileRecordsWaitSignalsAtOnce) {
    board.InjectFrames(Numbered(1));
    ASSERT_TRUE(Register(0x77));
    EXPECT_EQ(signals.Count(), 1u);
    EXPECT_EQ(signals.Last(), 0x77u);
    EXPECT_EQ(board.SignalCount(), 1u);
}

TEST_F(CodesTest, RegisteringHandleZeroStopsTheSignals) {
    ASSERT_TRUE(Register());
    ASSERT_TRUE(Register(0));
    board.InjectFrames(Numbered(1));
    EXPECT_EQ(signals.Count(), 0u);
}

// Each entry keeps the request bytes as well as its code, so a test can check what a driver sent.
// Sequence numbers start at 1, and RecordsSent lists just the records of send requests, here one
// out of three requests.
TEST_F(CodesTest, LogHoldsEveryRequestWithItsBytes) {
    PendingBytes();
    Command({0x10, 0x05, 0x00, 0x05});
    Register();
    std::vector<PcanLogEntry> log = board.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].code, pcan::kIoctlPending);
    EXPECT_EQ(log[0].length, 20u);
    EXPECT_EQ(log[1].code, pcan::kIoctlSendRecord);
    EXPECT_EQ(log[1].Count(), 1u);
    EXPECT_TRUE(log[1].IsCommand(pcan::kCmdBusErrorQuota));
    EXPECT_EQ(log[1].Record(), MakeRecord({0x10, 0x05, 0x00, 0x05}));
    EXPECT_EQ(log[2].code, pcan::kIoctlRegisterEvent);
    EXPECT_EQ(qbx::LoadLE32(log[2].bytes.data() + 8), kEvent);
    EXPECT_EQ(log[2].sequence, 3u);
    EXPECT_EQ(board.RecordsSent(), (std::vector<PcanRecord>{MakeRecord({0x10, 0x05, 0x00, 0x05})}));
    board.ClearLog();
    EXPECT_TRUE(board.Log().empty());
}

// Five requests into a log of three leave sequences 3, 4 and 5. Numbers are not reused when old
// entries fall out, so a gap at the front shows that entries were dropped. The board is not opened
// here; requests are logged all the same.
TEST(PcanBoardLog, KeepsTheNewestEntriesUpToItsCapacity) {
    PcanBoardConfig config;
    config.logCapacity = 3;
    PcanBoard board("mpcan_log", std::make_shared<VirtualBus>("log"), config);
    Buffer b = Header(pcan::kPendingBufferSize, 0);
    for (int i = 0; i < 5; ++i) {
        uint32_t returned;
        board.OnControl(pcan::kIoctlPending, b.data(), uint32_t(b.size()), &returned);
    }
    std::vector<PcanLogEntry> log = board.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].sequence, 3u);
    EXPECT_EQ(log[2].sequence, 5u);
}

// The match fields are request code, record kind and command, in that order. Code 0 and kind -1
// stand for any value, and an empty match takes every request. The number nth counts matching
// requests only.
struct FaultRow {
    const char* name;
    PcanRequestMatch match;
    unsigned nth;
    std::vector<bool> expected;   // outcome of the six requests below
};

// The requests: pending, setup, version query, read, setup, pending.
class Faults : public CodesTest, public ::testing::WithParamInterface<FaultRow> {};

TEST_P(Faults, TheChosenRequestFailsAndLeavesItsBufferUnchanged) {
    board.RefuseRequest(GetParam().nth, GetParam().match);
    std::vector<Buffer> buffers = {Header(20, 0), Header(648, 1), Header(648, 1),
                                   Header(1256, 20), Header(648, 1), Header(20, 0)};
    const uint32_t codes[] = {pcan::kIoctlPending,     pcan::kIoctlSendRecord,
                              pcan::kIoctlSendRecord,  pcan::kIoctlReadRecords,
                              pcan::kIoctlSendRecord,  pcan::kIoctlPending};
    // Requests 1 and 4 are both setup commands, so a match on setup with nth 2 has to skip the
    // first and hit the later one.
    for (size_t i : {1, 4}) {
        buffers[i][8] = 0x10;
        buffers[i][9] = pcan::kCmdSetup;
        buffers[i][11] = uint8_t(i);
    }
    buffers[2][8] = 0x10;
    buffers[2][9] = pcan::kCmdQuery;
    buffers[2][10] = pcan::kQueryVersion;
    // Gives the read request a record to deliver; with an empty queue, an unchanged buffer after a
    // refused read would prove less.
    board.InjectFrames(Numbered(1));
    std::vector<bool> outcome;
    for (size_t i = 0; i < buffers.size(); ++i) {
        Buffer before = buffers[i];
        uint32_t returned = 0xDEAD;
        bool ok = Control(codes[i], buffers[i], &returned);
        outcome.push_back(ok);
        if (!ok) {
            EXPECT_EQ(buffers[i], before) << i;
            EXPECT_EQ(returned, 0xDEADu) << i;
        }
    }
    EXPECT_EQ(outcome, GetParam().expected);
    std::vector<PcanLogEntry> log = board.Log();
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        // A refused request is still logged and marked as such, so the log has six entries
        // whichever request failed.
        EXPECT_EQ(log[i].refused, !GetParam().expected[i]) << i;
    }
}

// SecondPending shows the counting: pending requests are at positions 0 and 5, so the second match
// is the last request. BeyondTheRequests waits for a seventh request that does not come, so
// nothing fails.
INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    ::testing::Values(
        FaultRow{"SecondRequest", {}, 2, {true, false, true, true, true, true}},
        FaultRow{"FirstRequest", {}, 1, {false, true, true, true, true, true}},
        FaultRow{"SecondPending", {pcan::kIoctlPending}, 2, {true, true, true, true, true, false}},
        FaultRow{"FirstRead", {pcan::kIoctlReadRecords}, 1, {true, true, true, false, true, true}},
        FaultRow{"SecondSetup", {0, pcan::kKindCommand, pcan::kCmdSetup}, 2,
                 {true, true, true, true, false, true}},
        FaultRow{"QueryCommand", {pcan::kIoctlSendRecord, -1, pcan::kCmdQuery}, 1,
                 {true, true, false, true, true, true}},
        FaultRow{"BeyondTheRequests", {}, 7, {true, true, true, true, true, true}}),
    [](const auto& info) { return std::string(info.param.name); });

// Refusal comes before any effect: a refused read leaves all three records in the queue, and a
// refused setup leaves the value at 0. A driver can therefore repeat the request without losing
// data.
TEST_F(CodesTest, RefusedRequestChangesNothingOnTheBoard) {
    board.InjectFrames(Numbered(3));
    board.RefuseRequest(1, {pcan::kIoctlReadRecords});
    Buffer b = Header(pcan::kReadBufferSize, 20);
    EXPECT_FALSE(Control(pcan::kIoctlReadRecords, b));
    EXPECT_EQ(board.RecordsWaiting(), 3u);
    board.RefuseRequest(1, {0, pcan::kKindCommand, pcan::kCmdSetup});
    EXPECT_FALSE(Command({0x10, pcan::kCmdSetup, 0, 7}));
    EXPECT_EQ(board.SetupValue(), 0u);
}

// Refused commands are not kept for later. The value 7 comes from the command sent after answering
// resumed, and the earlier failed registration has to be repeated by a driver that wants signals.
TEST_F(CodesTest, StopAnsweringFailsEveryRequestUntilResumed) {
    board.StopAnswering();
    EXPECT_FALSE(Command({0x10, pcan::kCmdSetup, 0, 7}));
    EXPECT_FALSE(Register());
    board.ResumeAnswering();
    EXPECT_TRUE(Command({0x10, pcan::kCmdSetup, 0, 7}));
    EXPECT_EQ(board.SetupValue(), 7u);
}

// The fixture has already opened the board once. The refused open is not counted, so the count
// goes from 1 to 2 across three further calls.
TEST_F(CodesTest, RefusedOpenAndCountedOpens) {
    EXPECT_EQ(board.OpenCount(), 1u);
    board.OnClose();
    board.SetRefuseOpen(true);
    EXPECT_FALSE(board.OnOpen());
    EXPECT_FALSE(board.IsOpen());
    board.SetRefuseOpen(false);
    EXPECT_TRUE(board.OnOpen());
    EXPECT_EQ(board.OpenCount(), 2u);
}

// Closing has to undo everything a driver set up: a leftover handle or record would otherwise
// reach the next driver that opens the board. The mask tests just the reset bit, which shows that
// the controller left the bus.
TEST_F(CodesTest, CloseStopsTheBoardAndForgetsEventAndRecords) {
    Register();
    BusOn();
    board.InjectFrames(Numbered(4));
    board.OnClose();
    EXPECT_FALSE(board.IsOpen());
    EXPECT_EQ(board.EventHandle(), QBX_NO_HANDLE);
    EXPECT_EQ(board.RecordsWaiting(), 0u);
    EXPECT_EQ(board.Controller().Status().mr & sja1000::kMrResetMode, sja1000::kMrResetMode);
}

// Three threads use the board at once: one reads, one sends records, and this one puts frames on
// the bus through the peer. The request helpers build their buffers locally, so the board itself
// is the main state they share.
TEST_F(CodesTest, ServiceAndApplicationThreadsAtOnce) {
    Register();
    BusOn();
    ReadAll();
    TestNode peer(bus, k500k);
    constexpr int kFrames = 2000;
    std::atomic<bool> done{false};
    std::atomic<size_t> received{0};
    std::thread reader([&] {
        // The flag is tested first, so after it is set the loop goes on until no record is left.
        // Stopping on the flag alone could leave the last frames unread and make the count fall
        // short.
        while (!done.load() || PendingBytes() >= 32) {
            for (const PcanRecord& r : ReadAll()) {
                // Counts message records only, because state records in the same queue would make
                // the total too high.
                received += r[0] == pcan::kKindMessage ? 1 : 0;
            }
        }
    });
    std::thread sender([&] {
        for (int i = 0; i < kFrames; ++i) {
            // Identifier bytes are little-endian; the highest, 1999 = 0x7CF, still fits in 11 bits
            // and is not cut.
            PcanRecord r = MakeRecord({1, 0x01, 0, 0, uint8_t(i), uint8_t(i >> 8), 0, 0, 0xAB});
            Send(r);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        peer.Send(PatternFrame(uint32_t(i & 0x7FF), 1));
    }
    sender.join();
    // Set only after both senders have finished, so no new record can appear once the reader has
    // found the queue empty.
    done.store(true);
    reader.join();
    EXPECT_EQ(received.load(), size_t(kFrames));
    EXPECT_TRUE(peer.WaitForFrames(kFrames, kDeadline));
}

}  // namespace
}  // namespace qbx::emu::testing
