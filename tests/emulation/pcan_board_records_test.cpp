// Command records, message records both ways, error records, acceptance rules
// and the bounded queue.

#include "pcan_board_fixture.h"

namespace qbx::emu::testing {
namespace {

using namespace sja1000;
using RecordsTest = PcanBoardTest;

constexpr uint8_t kSrIdle = kSrTransmitBufferFree | kSrTransmitComplete;   // 0x0C

// Follows one frame from setup to the wire. Send replaces its argument with the reply, so
// comparing the record afterwards checks what the board returned; both commands must come back
// unchanged.
TEST_F(RecordsTest, BitTimingAndStartPutTheBoardOnTheBus) {
    // Uses the timing the board is about to load, here 0x2300, so that the two can exchange
    // frames.
    TestNode peer(bus, 0x2300);
    PcanRecord timing = MakeRecord({0x10, 0x00, 0x00, 0x23, 0x00});
    ASSERT_TRUE(Send(timing));
    EXPECT_EQ(timing, MakeRecord({0x10, 0x00, 0x00, 0x23, 0x00}));
    EXPECT_EQ(board.Controller().LoadedBitTiming().Macro(), 0x2300);
    // Reuses the returned record as the start command. The old timing bytes stay in it, and start
    // must neither use nor clear them.
    timing[1] = pcan::kCmdStart;
    ASSERT_TRUE(Send(timing));
    EXPECT_EQ(timing, MakeRecord({0x10, 0x01, 0x00, 0x23, 0x00}));   // left as received

    // The state record of the start: on the bus, error active.
    std::vector<PcanRecord> records = ReadAll();
    ASSERT_EQ(records.size(), 1u);
    // In a state record, byte 3 is the status register, byte 4 the mode register, and bytes 5 and
    // 6 the receive and transmit error counters.
    EXPECT_EQ(records[0], MakeRecord({0x02, 0x01, 0x02, kSrIdle, 0x00, 0, 0, 0}));

    PcanRecord frame = MakeRecord({0x01, 0x02, 0, 0, 0x23, 0x01, 0, 0, 0xCA, 0xFE});
    ASSERT_TRUE(Send(frame));
    ASSERT_TRUE(peer.WaitForFrames(1, kDeadline));
    CanFrame got = peer.Frames()[0];
    EXPECT_EQ(got.id, 0x123u);
    EXPECT_EQ(got.dlc, 2);
    EXPECT_EQ(got.data[0], 0xCA);
    EXPECT_EQ(got.data[1], 0xFE);
}

TEST_F(RecordsTest, StopLeavesTheBusAndReportsIt) {
    BusOn();
    // Takes the start's state record out of the queue, so that the next read shows only what the
    // stop produced.
    ReadAll();
    ASSERT_TRUE(Command({0x10, pcan::kCmdStop, 0}));
    EXPECT_EQ(ReadAll(), (std::vector<PcanRecord>{
                             MakeRecord({0x02, 0x01, 0x02, kSrIdle | kSrOffBus, kMrResetMode})}));
}

// Needs its own board because the option is set at construction. The start command still succeeds;
// only its state record is left out.
TEST(PcanBoardQuiet, StartAndStopUnreportedWhenConfigured) {
    PcanBoardConfig config;
    config.reportBusOnOff = false;
    PcanBoard board("mpcan_quiet", std::make_shared<VirtualBus>("quiet"), config);
    board.OnOpen();
    PcanRecord start = MakeRecord({0x10, pcan::kCmdStart, 0});
    Buffer b = Header(pcan::kSendBufferSize, 1);
    std::copy(start.begin(), start.end(), b.begin() + 8);
    uint32_t returned;
    ASSERT_TRUE(board.OnControl(pcan::kIoctlSendRecord, b.data(), 648, &returned));
    EXPECT_EQ(board.RecordsWaiting(), 0u);
}

// A record as the driver sends it, beside the frame that other nodes must see.
struct MessageRow {
    PcanRecord sent;
    CanFrame wire;
};

// The length code is given apart from the data because the two may differ: a remote frame can have
// length 8 with no data, and code 15 still carries eight bytes.
CanFrame Wire(uint32_t id, bool ext, bool rtr, uint8_t dlc, std::initializer_list<uint8_t> data) {
    CanFrame f;
    f.id = id;
    f.ext = ext;
    f.rtr = rtr;
    f.dlc = dlc;
    size_t i = 0;
    for (uint8_t b : data) {
        f.data[i++] = b;
    }
    return f;
}

class MessageRecords : public RecordsTest, public ::testing::WithParamInterface<MessageRow> {};

// The reply must equal the record sent, even in the rows where the frame on the wire differs from
// it because the identifier or data were cut.
TEST_P(MessageRecords, GoOnTheWireAsTheControllerSendsThem) {
    TestNode peer(bus, k500k);
    BusOn();
    PcanRecord record = GetParam().sent;
    uint32_t returned = 0;
    ASSERT_TRUE(Send(record, &returned));
    EXPECT_EQ(returned, 40u);
    EXPECT_EQ(record, GetParam().sent);   // the reply is the record itself
    ASSERT_TRUE(peer.WaitForFrames(1, kDeadline));
    EXPECT_EQ(peer.Frames()[0], GetParam().wire);
}

// Byte 1 combines 0x80 for extended, 0x40 for remote and the length code in the low four bits, so
// 0x88 is an extended frame of 8 bytes. The remote row with 0xAA shows that its data is not sent.
// In the last row, length code 15 is kept, the ninth data byte is dropped, and the identifier
// 0xFFFFFFFF is cut to 29 bits, 0x1FFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageRecords,
    ::testing::Values(
        MessageRow{MakeRecord({1, 0x88, 0, 0, 0x78, 0x56, 0x34, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                               0x66, 0x77, 0x88}),
                   Wire(0x345678, true, false, 8,
                        {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
        MessageRow{MakeRecord({1, 0x40, 0, 0, 0xFF, 0x07, 0, 0}), Wire(0x7FF, false, true, 0, {})},
        MessageRow{MakeRecord({1, 0x48, 0, 0, 0x01, 0, 0, 0, 0xAA}), Wire(1, false, true, 8, {})},
        MessageRow{MakeRecord({1, 0x01, 0, 0, 0xFF, 0xFF, 0, 0, 0x5A}),
                   Wire(0x7FF, false, false, 1, {0x5A})},    // identifier cut to 11 bits
        MessageRow{MakeRecord({1, 0x8F, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
                   Wire(0x1FFFFFFF, true, false, 15, {1, 2, 3, 4, 5, 6, 7, 8})}));

TEST_F(RecordsTest, ReceivedFramesBecomeMessageRecordsWithTheirTime) {
    TestNode peer(bus, k500k);
    BusOn();
    ReadAll();
    int32_t before = board.NowMicros();
    peer.Send(Wire(0x345678, true, false, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
    peer.Send(Wire(0x7FF, false, true, 0, {}));
    int32_t after = board.NowMicros();
    std::vector<PcanRecord> records = ReadAll();
    ASSERT_EQ(records.size(), 2u);
    PcanRecord expected = MakeRecord({0x01, 0x88, 0, 0, 0x78, 0x56, 0x34, 0x00, 0x11, 0x22, 0x33,
                                      0x44, 0x55, 0x66, 0x77, 0x88});
    // The time in bytes 16 to 19 cannot be known in advance, so it is copied into the expected
    // record. The rest can then be compared exactly, and the time is checked separately against
    // the clock readings taken around the sends.
    std::copy(records[0].begin() + 16, records[0].begin() + 20, expected.begin() + 16);
    EXPECT_EQ(records[0], expected);
    int32_t t0 = int32_t(qbx::LoadLE32(records[0].data() + 16));
    int32_t t1 = int32_t(qbx::LoadLE32(records[1].data() + 16));
    EXPECT_LE(before, t0);
    EXPECT_LE(t0, t1);
    EXPECT_LE(t1, after);
    // A remote frame of length 0 must leave the data bytes zero, with nothing left over from the
    // extended frame received before it.
    EXPECT_EQ(Buffer(records[1].begin(), records[1].begin() + 16),
              (Buffer{0x01, 0x40, 0, 0, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The board was not started. The request itself still succeeds, so the driver learns of the lost
// frame only from the state record that shows the controller off the bus.
TEST_F(RecordsTest, SendingOffTheBusIsDroppedWithAStateRecord) {
    TestNode tap(bus, k500k, BusNode::Mode::kMonitor);
    PcanRecord frame = MakeRecord({0x01, 0x01, 0, 0, 0x10, 0, 0, 0, 0x42});
    EXPECT_TRUE(Send(frame));
    EXPECT_EQ(tap.FrameCount(), 0u);
    EXPECT_EQ(ReadAll(), (std::vector<PcanRecord>{
                             MakeRecord({0x02, 0x01, 0x02, kSrIdle | kSrOffBus, kMrResetMode})}));
}

TEST_F(RecordsTest, ListenOnlyReceivesButSendsNothing) {
    TestNode peer(bus, k500k);
    ASSERT_TRUE(Command({0x10, pcan::kCmdListenOnly, 0x00, 0x01}));
    BusOn();
    // Compares the whole mode register: listen-only is set and the reset bit is clear, so the
    // setting made before the start survived it.
    EXPECT_EQ(board.Controller().Status().mr, kMrListenOnly);
    ReadAll();
    PcanRecord frame = MakeRecord({0x01, 0x00, 0, 0, 0x10});
    // Unlike sending off the bus, this drops the frame without a state record. The request
    // succeeds, and neither the peer nor the driver sees anything.
    EXPECT_TRUE(Send(frame));
    EXPECT_EQ(peer.FrameCount(), 0u);
    EXPECT_EQ(board.RecordsWaiting(), 0u);
    peer.Send(PatternFrame(0x20, 0));
    EXPECT_EQ(ReadAll().size(), 1u);
    ASSERT_TRUE(Command({0x10, pcan::kCmdListenOnly, 0x00, 0x00}));
    EXPECT_EQ(board.Controller().Status().mr, 0);
}

TEST_F(RecordsTest, VersionReplyCarriesTheConfiguredValues) {
    PcanRecord query = MakeRecord({0x10, 0x03, 0x02});
    query[20] = 0xEE;   // stale bytes of an earlier reply are cleared
    ASSERT_TRUE(Send(query));
    EXPECT_EQ(query, MakeRecord({0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x01, 0x03}));
}

// The five configured values go to record bytes 3 to 7 in order. Byte 8 is compared too, to show
// that nothing is written after them.
TEST(PcanBoardVersion, ConfiguredVersionValues) {
    PcanBoardConfig config;
    config.version = pcan::VersionFields{4, 12, 9, 0, 0};
    PcanBoard board("mpcan_ver", std::make_shared<VirtualBus>("ver"), config);
    Buffer b = Header(pcan::kSendBufferSize, 1);
    b[8] = 0x10;
    b[9] = 0x03;
    b[10] = 0x02;
    uint32_t returned;
    ASSERT_TRUE(board.OnControl(pcan::kIoctlSendRecord, b.data(), 648, &returned));
    EXPECT_EQ(Buffer(b.begin() + 8, b.begin() + 17),
              (Buffer{0x10, 0x03, 0x02, 4, 12, 9, 0, 0, 0}));
}

// The transmit error adds 8 to the counter, 100 + 8 = 108, which passes the warning limit of 96
// and sets the warning bit. It also uses up one of the five allowed bus error records, so the
// reply shows a remaining quota of 4 in byte 10.
TEST_F(RecordsTest, StatusReplyCarriesTheRegisters) {
    BusOn();
    ASSERT_TRUE(Command({0x10, pcan::kCmdBusErrorQuota, 0x00, 0x05}));
    board.SetErrorCounters(3, 100);
    ASSERT_TRUE(board.InjectBusError(0x9B));   // TX error: 108
    PcanRecord query = MakeRecord({0x10, 0x03, 0x00, 0x02});
    ASSERT_TRUE(Send(query));
    EXPECT_EQ(query, MakeRecord({0x10, 0x03, 0x00,
                                 /* s0.. */ 0x02, kSrIdle | kSrErrorWarning, 0x00, 3, 108, 0x9B,
                                 0x00, 0x04, 0, 0, 0, 0, 0, 0}));
    // This query leaves byte 3 empty, yet the reply has 0x02 there, so the board fills that byte
    // itself. Only the first 11 bytes are compared.
    PcanRecord second = MakeRecord({0x10, 0x03, 0x01});
    ASSERT_TRUE(Send(second));
    EXPECT_EQ(Buffer(second.begin(), second.begin() + 11),
              (Buffer{0x10, 0x03, 0x01, 0x02, kSrIdle | kSrErrorWarning, 0x00, 3, 108, 0x9B, 0,
                      0x04}));
}

// The board is queried before any start, so the registers must show the off-bus bit and reset
// mode. Querying does not need a running controller.
TEST_F(RecordsTest, StatusOfAStoppedBoardHasBitZeroSet) {
    PcanRecord query = MakeRecord({0x10, 0x03, 0x00, 0x02});
    ASSERT_TRUE(Send(query));
    EXPECT_EQ(query[pcan::kOffStatusBytes + QBX_STATUS_BYTE_SR], kSrIdle | kSrOffBus);
    EXPECT_EQ(query[pcan::kOffStatusBytes + QBX_STATUS_BYTE_MR], kMrResetMode);
}

// Unknown commands and kinds succeed and come back as they were. The first row is the status query
// with 1 instead of 2 in byte 3, which is enough for it to go unanswered. None of them may change
// the termination setting, which is on by default.
TEST_F(RecordsTest, OtherCommandsComeBackUnchanged) {
    for (PcanRecord r : {MakeRecord({0x10, 0x03, 0x00, 0x01, 0x55}), MakeRecord({0x10, 0x03, 0x07}),
                         MakeRecord({0x10, 0x55, 0x01, 0x02, 0x03}), MakeRecord({0x10, 0x11, 0x01}),
                         MakeRecord({0x02, 0x01, 0x02, 0x03}), MakeRecord({0x77, 1, 2, 3})}) {
        // Send overwrites its argument, so a copy is sent and the original is kept for the
        // comparison.
        PcanRecord reply = r;
        ASSERT_TRUE(Send(reply));
        EXPECT_EQ(reply, r);
    }
    EXPECT_TRUE(board.Termination());
    ASSERT_TRUE(Command({0x10, pcan::kCmdTermination, 0x00}));
    EXPECT_FALSE(board.Termination());
}

TEST_F(RecordsTest, SetupValueIsStored) {
    ASSERT_TRUE(Command({0x10, pcan::kCmdSetup, 0x00, 0xE8, 0x03, 0x00, 0x00}));
    EXPECT_EQ(board.SetupValue(), 1000u);
}

// Each of these errors adds 8 to the transmit counter. The 12th reaches 96 and sets the warning
// bit, the 16th reaches 128 and makes the controller error passive, and the 32nd reaches 256,
// beyond the 8-bit range, and takes it off the bus. Only these three changes are reported, so 32
// errors give three records.
TEST_F(RecordsTest, ErrorCountersDriveWarningPassiveAndBusOffRecords) {
    BusOn();
    ReadAll();
    for (int i = 0; i < 32; ++i) {
        board.InjectBusError(kEccBitError | 0x08);
    }
    std::vector<PcanRecord> expected = {
        MakeRecord({0x02, 0x01, 0x02, kSrIdle | kSrErrorWarning, 0x00, 0, 96}),
        MakeRecord({0x02, 0x01, 0x02, kSrIdle | kSrErrorWarning | kSrErrorPassive, 0x00, 0, 128}),
        MakeRecord({0x02, 0x01, 0x02, kSrIdle | kSrBusOff | kSrErrorWarning | kSrOffBus,
                    kMrResetMode, 0, kTxErrAfterBusOff})};
    EXPECT_EQ(ReadAll(), expected);   // quota 0: no bus error records
    EXPECT_FALSE(board.InjectBusError(0x08));   // bus-off: off the bus
}

// Every error counts, but only the first three are reported. Byte 5 is the receive counter after
// the error and byte 7 the quota still left, so the records carry 1 and 2, then 2 and 1, then 3
// and 0. The last two errors still raise the counter to 5.
TEST_F(RecordsTest, QuotaLimitsBusErrorRecords) {
    BusOn();
    ReadAll();
    ASSERT_TRUE(Command({0x10, pcan::kCmdBusErrorQuota, 0x00, 0x03}));
    for (int i = 0; i < 5; ++i) {
        board.InjectBusError(0xA2);   // while receiving: rxerr + 1
    }
    std::vector<PcanRecord> expected;
    for (uint8_t i = 1; i <= 3; ++i) {
        expected.push_back(MakeRecord({0x02, 0x10, 0x02, 0xA2, 0x00, i, 0, uint8_t(3 - i)}));
    }
    EXPECT_EQ(ReadAll(), expected);
    EXPECT_EQ(board.BusErrorQuota(), 0);
    EXPECT_EQ(board.Controller().Status().rxerr, 5);
}

// The other node's timing, 0x1C03, differs from the board's 0x1C00. Its frame gives no message
// record but one bus error, which raises the receive counter to 1 and lowers the quota from 0x10
// to 0x0F.
TEST_F(RecordsTest, ForeignRateTrafficIsSeenAsBusErrors) {
    TestNode other(bus, 0x1C03);
    BusOn();
    ReadAll();
    ASSERT_TRUE(Command({0x10, pcan::kCmdBusErrorQuota, 0x00, 0x10}));
    other.Send(PatternFrame(0x55, 1));
    EXPECT_EQ(ReadAll(), (std::vector<PcanRecord>{
                             MakeRecord({0x02, 0x10, 0x02, kEccForeignRate, 0x00, 1, 0, 0x0F})}));
}

// Order within the rules is part of the case, since a later rule overrides an earlier one. The
// kept identifiers are listed in the order of reception.
struct RuleRow {
    const char* name;
    std::vector<std::array<uint32_t, 3>> rules;   // lower, upper, action in load order
    std::vector<uint32_t> ids;                    // standard frames received
    std::vector<uint32_t> kept;
};

class FilterRules : public RecordsTest, public ::testing::WithParamInterface<RuleRow> {};

TEST_P(FilterRules, LastMatchingRuleDecides) {
    TestNode peer(bus, k500k);
    for (const auto& rule : GetParam().rules) {
        PcanRecord r = MakeRecord({0x10, pcan::kCmdFilterRule, 0x00});
        qbx::StoreLE32(r.data() + pcan::kOffRuleLower, rule[0]);
        qbx::StoreLE32(r.data() + pcan::kOffRuleUpper, rule[1]);
        qbx::StoreLE32(r.data() + pcan::kOffRuleActionKernel, rule[2]);
        // Keeps what was sent, because Send puts the reply into the record and a filter rule must
        // come back unchanged.
        PcanRecord sent = r;
        ASSERT_TRUE(Send(r));
        ASSERT_EQ(r, sent);
    }
    BusOn();
    ReadAll();
    for (uint32_t id : GetParam().ids) {
        peer.Send(PatternFrame(id, 0));
    }
    // Also sent in the rows that reject by default, where it shows that the rules apply to
    // standard identifiers only.
    peer.Send(PatternFrame(0x150, 0, true));   // extended frames always pass
    std::vector<uint32_t> kept;
    for (const PcanRecord& r : ReadAll()) {
        kept.push_back(qbx::LoadLE32(r.data() + pcan::kOffId));
    }
    std::vector<uint32_t> expected = GetParam().kept;
    expected.push_back(0x150);
    EXPECT_EQ(kept, expected);
}

// The rule over 0 to 0x7FF sets the default and covers 0x7FF too, while a range rule stops before
// its upper value: with 0x100 to 0x200 rejected, 0x1FF is dropped and 0x200 passes. In the
// override case 0x185 is rejected by the second rule and passed again by the third, but 0x195 lies
// beyond the third and stays rejected. An action passes frames only if it is exactly 1.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterRules,
    ::testing::Values(
        RuleRow{"NoRules", {}, {0x000, 0x7FF}, {0x000, 0x7FF}},
        RuleRow{"DefaultPassExceptRanges",
                {{0, 0x7FF, 1}, {0x100, 0x200, 0}, {0x300, 0x310, 0}},
                {0x0FF, 0x100, 0x1FF, 0x200, 0x305, 0x310, 0x7FF},
                {0x0FF, 0x200, 0x310, 0x7FF}},
        RuleRow{"DefaultRejectExceptRanges",
                {{0, 0x7FF, 0}, {0x100, 0x200, 1}},
                {0x0FF, 0x100, 0x1FF, 0x200, 0x7FF},
                {0x100, 0x1FF}},
        RuleRow{"LaterRuleOverridesEarlier",
                {{0, 0x7FF, 1}, {0x100, 0x200, 0}, {0x180, 0x190, 1}},
                {0x150, 0x185, 0x195},
                {0x185}},
        RuleRow{"MaskOtherThanOneRejects", {{0, 0x7FF, 5}, {0x10, 0x20, 1}}, {0x05, 0x15}, {0x15}},
        RuleRow{"NewDefaultRuleStartsANewSet",
                {{0, 0x7FF, 1}, {0x100, 0x200, 0}, {0, 0x7FF, 1}},
                {0x150},
                {0x150}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordsTest, ResetClearsRulesQuotaAndCounters) {
    // The lower bound is in bytes 3 to 6, the upper in 7 to 10 and the action in 11, so this rule
    // rejects 0 to 0x7FF by default and the next passes 0x10 up to 0x20.
    ASSERT_TRUE(Command({0x10, pcan::kCmdFilterRule, 0x00, 0, 0, 0, 0, 0xFF, 0x07, 0, 0, 0}));
    ASSERT_TRUE(Command({0x10, pcan::kCmdFilterRule, 0x00, 0x10, 0, 0, 0, 0x20, 0, 0, 0, 1}));
    ASSERT_TRUE(Command({0x10, pcan::kCmdBusErrorQuota, 0x00, 0x05}));
    BusOn();
    board.SetErrorCounters(10, 20);
    // Two rules were loaded but one is counted: the default rule is not part of the count.
    EXPECT_EQ(board.FilterRuleCount(), 1u);
    ASSERT_TRUE(Command({0x10, pcan::kCmdReset, 0x00}));
    EXPECT_EQ(board.FilterRuleCount(), 0u);
    EXPECT_EQ(board.BusErrorQuota(), 0);
    ControllerStatus s = board.Controller().Status();
    EXPECT_EQ(s.rxerr + s.txerr, 0);
    // A reset also takes the running controller back to reset mode, so a driver has to start it
    // again.
    EXPECT_EQ(s.mr, kMrResetMode);
}

class SmallQueue : public PcanBoardTest {
protected:
    // Static because it runs before the base class is constructed, when no member could be used
    // yet.
    static PcanBoardConfig Config() {
        PcanBoardConfig c;
        c.queueCapacity = 8;
        return c;
    }
    SmallQueue() : PcanBoardTest(Config()) {}
};

// The last of the eight slots is reserved for the overrun record, so frames 0 to 6 are kept and 20
// - 7 = 13 are dropped. They share one overrun record, which follows the last frame kept.
TEST_F(SmallQueue, OverflowDropsFramesAndReportsOneOverrun) {
    std::vector<CanFrame> frames;
    for (uint32_t i = 0; i < 20; ++i) {
        frames.push_back(PatternFrame(i, 0));
    }
    board.InjectFrames(frames);
    EXPECT_EQ(PendingBytes(), 8u * 32);
    EXPECT_EQ(board.RecordsDropped(), 13u);
    std::vector<PcanRecord> records = ReadAll();
    ASSERT_EQ(records.size(), 8u);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(qbx::LoadLE32(records[i].data() + 4), i);
    }
    EXPECT_EQ(records[7], MakeRecord({0x02, 0x02, 0x02}));

    board.InjectFrames(frames);   // room again: a new overrun may be reported
    records = ReadAll();
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[7][1], pcan::kErrOverrun);
}

// A driver that stopped reading while the queue filled up is signalled when
// it can read again, whether no frame comes after (answering resumed) or
// every later frame finds the queue full (one refused request).
struct StoppedReading {
    const char* what;
    // Plain function pointers, so the table's lambdas must not capture anything; the board is
    // passed in instead.
    void (*stop)(PcanBoard&);
    void (*resume)(PcanBoard&);
};

// GoogleTest finds this overload by argument type and prints the description in failure messages
// instead of the raw bytes of the structure.
void PrintTo(const StoppedReading& c, std::ostream* out) { *out << c.what; }

class FullQueueResumes : public SmallQueue, public ::testing::WithParamInterface<StoppedReading> {};

TEST_P(FullQueueResumes, TheDriverIsSignalledWhenItCanReadAgain) {
    ASSERT_TRUE(Register());
    std::vector<CanFrame> frames;
    for (uint32_t i = 0; i < 20; ++i) frames.push_back(PatternFrame(i, 1));
    board.InjectFrames(frames);   // the driver, woken, is still busy elsewhere
    ASSERT_EQ(board.RecordsWaiting(), 8u);
    GetParam().stop(board);
    Buffer b = Header(pcan::kPendingBufferSize, 0);
    ASSERT_FALSE(Control(pcan::kIoctlPending, b)) << "the driver's look fails: it waits for a signal";
    // Taken after the failed look, so that the signal from the first burst is not counted and the
    // comparison below sees only what resuming caused.
    const size_t before = signals.Count();
    GetParam().resume(board);
    EXPECT_EQ(signals.Count(), before + 1) << "records wait for a driver that can read";
    EXPECT_EQ(PendingBytes(), 8u * 32);
    const std::vector<PcanRecord> records = ReadAll();
    ASSERT_EQ(records.size(), 8u);
    // The last record is still the one overrun. In the second case the extra frame found no room:
    // it caused a signal but took no slot.
    EXPECT_EQ(records[7][1], pcan::kErrOverrun);
}

// Test names allow only letters, digits and underscores, so the index is used instead of the
// description, which has spaces and commas.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullQueueResumes,
    ::testing::Values(
        StoppedReading{"answering stops and resumes, no frame after",
                       [](PcanBoard& b) { b.StopAnswering(); }, [](PcanBoard& b) { b.ResumeAnswering(); }},
        StoppedReading{"one refused look, then a frame into the full queue",
                       [](PcanBoard& b) { b.RefuseRequest(1, {pcan::kIoctlPending}); },
                       [](PcanBoard& b) { b.InjectFrames({PatternFrame(0x77, 1)}); }}),
    [](const ::testing::TestParamInfo<StoppedReading>& info) { return "Case" + std::to_string(info.index); });

// QueueRecord bypasses the encoding of frames and errors, so a test can give the driver a record
// the board would not build itself, and it must arrive byte for byte.
TEST_F(SmallQueue, RawRecordsAreQueuedAsTheyAre) {
    PcanRecord odd = MakeRecord({0x02, 0x03, 0x02, 0x44});
    board.QueueRecord(odd);
    EXPECT_EQ(ReadAll(), (std::vector<PcanRecord>{odd}));
}

}  // namespace
}  // namespace qbx::emu::testing
