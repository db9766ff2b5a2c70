// The DPM board's message and fast-record formats, byte by byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/dpm_message.h"

namespace qbx::dpm {
namespace {

using Bytes = std::vector<uint8_t>;

CanFrame Frame(uint32_t id, std::vector<uint8_t> data, uint8_t ext = 0, uint8_t rtr = 0) {
    CanFrame f;
    f.id = id;
    f.ext = ext != 0;
    f.rtr = rtr != 0;
    f.dlc = uint8_t(data.size());
    std::copy(data.begin(), data.end(), f.data);
    return f;
}

// Returns a vector so that it compares directly with a literal list. n must not exceed the size of
// the message.
Bytes Head(const MessageBytes& m, size_t n) { return Bytes(m.begin(), m.begin() + n); }

// Every byte after the first `used` bytes of the message is 0.
bool RestIsZero(const MessageBytes& m, size_t used) {
    // Starts behind the expected bytes. Together with the earlier 0xEE fill this proves that the
    // builder cleared the remainder, rather than finding it zero by chance.
    for (size_t i = used; i < m.size(); ++i)
        if (m[i] != 0) return false;
    return true;
}

// ---- normal frames --------------------------------------------------------------

TEST(DpmFrameMessage, StandardFrameBecomesTheDocumentedBytes) {
    MessageBytes m;
    m.fill(0xEE);
    ASSERT_EQ(EncodeFrameMessage(Frame(0x123, {0xAA, 0xBB}), kTypeFrameOut, 7, m), kOk);
    // Type, channel and the length 12 in low-byte-first order come first, then four descriptor
    // bytes and eight data bytes. The descriptor holds the id shifted left by 5 plus the length:
    // 0x123 << 5 is 0x2460, and with length 2 it becomes 0x24 0x62.
    EXPECT_EQ(Head(m, 16), (Bytes{0x30, 7, 12, 0, 0x00, 0x00, 0x24, 0x62, 0xAA, 0xBB, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(RestIsZero(m, 16));
}

TEST(DpmFrameMessage, ExtendedOrOverlongFramesAreRefusedAndNothingIsWritten) {
    struct Case { CanFrame frame; } cases[] = {{Frame(0x123456, {1}, 1)},
                                                 {[] { CanFrame f = Frame(0x1, {}); f.dlc = 9; return f; }()}};
    for (const auto& c : cases) {
        MessageBytes m;
        m.fill(0xEE);
        EXPECT_EQ(EncodeFrameMessage(c.frame, kTypeFrameOut, 0, m), kInvalidValue);
        EXPECT_EQ(m[0], 0xEE);
    }
}

// d2 and d3 are the last two descriptor bytes, which hold id, remote flag and length; the other
// fields are the expected decoding.
struct DescriptorCase {
    uint8_t d2, d3;
    uint32_t id;
    uint8_t rtr;
    uint16_t len;
};

class DpmFrameDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DpmFrameDescriptor, DecodesIdRemoteFlagAndLength) {
    const DescriptorCase& c = GetParam();
    MessageBytes m{};
    StartMessage(m, kTypeFrameIn, kFrameLength);
    m[kOffData + 2] = c.d2;
    m[kOffData + 3] = c.d3;
    for (int i = 0; i < 8; ++i) m[kOffData + 4 + i] = uint8_t(0x10 + i);
    const CanFrame f = DecodeFrameMessage(m);
    EXPECT_EQ(f.id, c.id);
    EXPECT_EQ(unsigned(f.rtr), unsigned(c.rtr));
    EXPECT_EQ(unsigned(f.dlc), unsigned(c.len));
    EXPECT_FALSE(f.ext);
    for (unsigned i = 0; i < f.dlc; ++i) EXPECT_EQ(f.data[i], 0x10 + i);
}

// Read d2 and d3 as one 16-bit value. 0xFFF0 shifted right by 5 is the id 0x7FF, bit 4 is the
// remote flag, and the low four bits are the length 0.
INSTANTIATE_TEST_SUITE_P(Table, DpmFrameDescriptor, ::testing::Values(
    DescriptorCase{0xFF, 0xF0, 0x7FF, 1, 0},     // remote frame, id 0x7FF, len 0
    DescriptorCase{0x24, 0x62, 0x123, 0, 2},
    DescriptorCase{0x00, 0x08, 0x000, 0, 8},
    DescriptorCase{0x00, 0x0F, 0x000, 0, 8}));   // length code 15: the eight bytes there are

// ---- fast records ------------------------------------------------------------------

struct FastCase {
    CanFrame frame;
    uint8_t channel;
    Bytes bytes;   // the whole record
};

class DpmFastRecord : public ::testing::TestWithParam<FastCase> {};

TEST_P(DpmFastRecord, EncodesAndReadsBack) {
    const FastCase& c = GetParam();
    RecordBytes r;
    r.fill(0xEE);
    ASSERT_EQ(EncodeFastRecord(c.frame, c.channel, kLayoutBoth, r), kOk);
    EXPECT_EQ(Bytes(r.begin(), r.end()), c.bytes);
    const CanFrame back = DecodeFastRecord(r);
    EXPECT_EQ(back.id, c.frame.id);
    EXPECT_EQ(back.ext, c.frame.ext);
    EXPECT_EQ(back.rtr, c.frame.rtr);
    EXPECT_EQ(back.dlc, c.frame.dlc);
    EXPECT_EQ(std::memcmp(back.data, c.frame.data, c.frame.dlc), 0);
}

// Byte 1 has the channel in its upper half: channel 3 gives 0x31. Byte 2 adds 0x80 for extended
// and 0x40 for remote to the length, so 0x88 is an extended frame with eight bytes. The id is
// aligned to the left of bytes 4 to 7: 0x123456 << 3 is 0x0091A2B0, and the standard id 0x7FF << 5
// gives 0xFF 0xE0.
INSTANTIATE_TEST_SUITE_P(Table, DpmFastRecord, ::testing::Values(
    FastCase{Frame(0x123456, {1, 2, 3, 4, 5, 6, 7, 8}, 1), 0,
             {0, 0x01, 0x88, 0, 0x00, 0x91, 0xA2, 0xB0, 1, 2, 3, 4, 5, 6, 7, 8}},
    FastCase{Frame(0x7FF, {0x5A}), 3, {0, 0x31, 0x01, 0, 0xFF, 0xE0, 0, 0, 0x5A, 0, 0, 0, 0, 0, 0, 0}},
    FastCase{Frame(0x1FFFFFFF, {}, 1, 1), 0, {0, 0x01, 0xC0, 0, 0xFF, 0xFF, 0xFF, 0xF8, 0, 0, 0, 0, 0, 0, 0, 0}},
    FastCase{Frame(0x000, {}), 0, {0, 0x01, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}));

TEST(DpmFastRecordLimits, ResultsOfTheLayoutsAndLengths) {
    CanFrame overlong = Frame(0x10, {});
    overlong.dlc = 9;
    struct Case { CanFrame frame; uint8_t layout; long result; } cases[] = {
        {Frame(0x123456, {1}, 1), kLayoutStandardOnly, kInvalidValue},
        {Frame(0x123, {1}), kLayoutStandardOnly, kOk},
        {Frame(0x123, {1}), 2, kNullPointer},
        {overlong, kLayoutBoth, kInvalidValue},
    };
    for (const Case& c : cases) {
        RecordBytes r;
        r.fill(0xEE);
        EXPECT_EQ(EncodeFastRecord(c.frame, 0, c.layout, r), c.result) << "layout " << int(c.layout);
        if (c.result != kOk) {
            EXPECT_EQ(r[1], 0xEE) << "written on failure";
        }
    }
}

TEST(DpmFastRecordLimits, ALengthCodeAboveEightYieldsTheEightDataBytes) {
    RecordBytes r{};
    r[kOffRecordInfo] = 0x0F;
    for (int i = 0; i < 8; ++i) r[kOffRecordData + i] = uint8_t(i + 1);
    const CanFrame f = DecodeFastRecord(r);
    EXPECT_EQ(f.dlc, 8);
    EXPECT_EQ(f.data[7], 8);
}

// ---- commands ------------------------------------------------------------------

TEST(DpmCommands, EveryCommandHasItsTypeLengthAndData) {
    // head is the four-byte header plus the data, and its third byte is the data length. The
    // lambdas capture nothing, so they convert to the plain function pointer. Words are stored low
    // byte first: the range 0x100 to 0x7FF becomes 00 01 FF 07, followed by 3 for pass or 0 for
    // blocked.
    struct Case { const char* name; void (*build)(Message); Bytes head; } cases[] = {
        {"reset", [](Message m) { BuildCommand(m, kTypeReset); }, {0x02, 0, 0, 0}},
        {"version query", [](Message m) { BuildCommand(m, kTypeVersionQuery); }, {0x04, 0, 0, 0}},
        {"status query", [](Message m) { BuildStatusQuery(m); }, {0x0A, 0, 2, 0, 0, 0}},
        {"fast format", [](Message m) { BuildFrameFormat(m, kFormatFast); }, {0x10, 0, 3, 0, 0xF0, 0x00, 0x02}},
        {"range", [](Message m) { BuildAcceptanceRange(m, 0x100, 0x7FF, true); },
         {0x10, 0, 5, 0, 0x00, 0x01, 0xFF, 0x07, 0x03}},
        {"range blocked", [](Message m) { BuildAcceptanceRange(m, 1, 2, false); }, {0x10, 0, 5, 0, 1, 0, 2, 0, 0}},
        {"bit timing 500k", [](Message m) { BuildBitTiming(m, 0x1C00); }, {0x41, 0, 4, 0, 0, 0, 0x00, 0x1C}},
        {"bus off", [](Message m) { BuildCommand(m, kTypeBusOff); }, {0x42, 0, 0, 0}},
        {"bus on", [](Message m) { BuildCommand(m, kTypeBusOn); }, {0x43, 0, 0, 0}},
        {"quota", [](Message m) { BuildBusErrorQuota(m, 9); }, {0x47, 0, 2, 0, 0, 9}},
    };
    for (const Case& c : cases) {
        MessageBytes m;
        m.fill(0xEE);
        c.build(m);
        EXPECT_EQ(Head(m, c.head.size()), c.head) << c.name;
        // Each builder must clear the whole message, so that no bytes of an earlier command go out
        // with a shorter one.
        EXPECT_TRUE(RestIsZero(m, c.head.size())) << c.name;
    }
}

TEST(DpmCommands, TheBoardReadsBackWhatTheHostBuilds) {
    MessageBytes m;
    BuildFrameFormat(m, kFormatFast);
    // Frame format and acceptance range share the type 0x10, so the board has to classify such a
    // message before it picks a decoder.
    EXPECT_EQ(ClassifyConfigure(m), ConfigureKind::kFrameFormat);
    EXPECT_EQ(DecodeFrameFormat(m), kFormatFast);
    BuildAcceptanceRange(m, 0x10, 0x20, true);
    ASSERT_EQ(ClassifyConfigure(m), ConfigureKind::kAcceptanceRange);
    const AcceptanceRange range = DecodeAcceptanceRange(m);
    EXPECT_EQ(range.lower, 0x10);
    EXPECT_EQ(range.upper, 0x20);
    EXPECT_TRUE(range.pass);
    BuildBitTiming(m, 0x1C03);
    EXPECT_EQ(DecodeBitTiming(m), 0x1C03);
    BuildBusErrorQuota(m, 77);
    EXPECT_EQ(DecodeBusErrorQuota(m), 77);
}

// ---- detection commands -----------------------------------------------------------

CanFrame ProbeFrame() { return Frame(0x7FF, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}); }

TEST(DpmDetectionCommand, ActiveWithTwoCandidatesHasThirtyDataBytes) {
    const Candidate candidates[] = {{0x1C03, 2, 50}, {0x1C01, 3, 0x1234}};
    MessageBytes m;
    ASSERT_EQ(BuildActiveDetection(m, ProbeFrame(), candidates), kOk);
    EXPECT_EQ(MessageLength(m), 30);
    EXPECT_EQ(Head(m, 34), (Bytes{0x48, 0, 30, 0, kDetectionGuard0, kDetectionGuard1, 0x80, 0x08,
                                 0xFF, 0xE0, 0, 0, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF,
                                 0x03, 0x1C, 2, 0, 50, 0, 0x01, 0x1C, 3, 0, 0x34, 0x12, 0xFF, 0xFF}));
    EXPECT_TRUE(RestIsZero(m, 34));
    const DetectionCommand back = DecodeDetection(m);
    ASSERT_TRUE(back.valid);
    EXPECT_TRUE(back.active);
    ASSERT_EQ(back.count, 2u);
    EXPECT_EQ(back.candidates[1].macro, 0x1C01);
    EXPECT_EQ(back.candidates[1].tries, 3);
    EXPECT_EQ(back.candidates[1].tryParam, 0x1234);
    EXPECT_EQ(back.testFrame.id, 0x7FFu);
    EXPECT_EQ(back.testFrame.dlc, 8);
}

TEST(DpmDetectionCommand, LengthsWithoutCandidatesAndTheLimits) {
    // One entry more than the passive limit, so that the longest span taken below, which must be
    // refused, still lies within the vector.
    std::vector<Candidate> many(kMaxPassiveCandidates + 1, Candidate{0x1C00, 1, 10});
    // A message holds at most 252 data bytes. Active lists need 18 + 6 per candidate: 39 give
    // exactly 252, 40 would need 258. Passive lists need 5 + 4 per candidate: 61 give 249, 62
    // would need 253.
    struct Case { bool active; size_t count; long result; uint16_t n; } cases[] = {
        {true, 0, kOk, 18}, {false, 0, kOk, 5},
        {true, 39, kOk, 252}, {true, 40, kInvalidValue, 0},
        {false, 61, kOk, 249}, {false, 62, kInvalidValue, 0},
    };
    for (const Case& c : cases) {
        MessageBytes m;
        m.fill(0xEE);
        const std::span<const Candidate> list(many.data(), c.count);
        const long result = c.active ? BuildActiveDetection(m, ProbeFrame(), list)
                                     : BuildPassiveDetection(m, list);
        EXPECT_EQ(result, c.result) << c.active << " " << c.count;
        if (result != kOk) {
            EXPECT_EQ(m[0], 0xEE) << "written although refused";
            // A refused message was not built, so there is nothing to decode.
            continue;
        }
        EXPECT_EQ(MessageLength(m), c.n);
        const DetectionCommand back = DecodeDetection(m);
        EXPECT_TRUE(back.valid);
        EXPECT_EQ(back.count, c.count);
    }
}

TEST(DpmDetectionCommand, PassiveCandidatesCarryMacroAndTryParam) {
    const Candidate candidates[] = {{0x1C00, 9, 0x0102}};
    MessageBytes m;
    ASSERT_EQ(BuildPassiveDetection(m, candidates), kOk);
    // The 9 tries do not appear: a passive candidate takes four bytes, 00 1C for the macro and 02
    // 01 for tryParam. That makes 5 + 4 = 9 data bytes.
    EXPECT_EQ(Head(m, 13), (Bytes{0x48, 0, 9, 0, kDetectionGuard0, kDetectionGuard1, 0x40, 0x00, 0x1C,
                                 0x02, 0x01, 0xFF, 0xFF}));
}

TEST(DpmDetectionCommand, TheBoardRefusesAWrongGuardOrEndMark) {
    const Candidate candidates[] = {{0x1C00, 1, 1}};
    MessageBytes m;
    ASSERT_EQ(BuildPassiveDetection(m, candidates), kOk);
    // Each spoiled message is a copy of a valid one with a single byte changed, so that byte alone
    // must cause the refusal.
    MessageBytes badGuard = m;
    badGuard[kOffData] ^= 1;
    MessageBytes badEnd = m;
    // With one candidate in data bytes 3 to 6, the end mark sits in bytes 7 and 8; this spoils its
    // second half.
    badEnd[kOffData + 8] = 0;
    MessageBytes badMode = m;
    // 0x20 is neither the active mode 0x80 nor the passive mode 0x40.
    badMode[kOffData + 2] = 0x20;
    for (const MessageBytes* bad : {&badGuard, &badEnd, &badMode}) EXPECT_FALSE(DecodeDetection(*bad).valid);
}

// ---- replies and reports ----------------------------------------------------------

TEST(DpmReports, DetectionReportCodes) {
    // Adding 16 to the codes 0, 1 and 2 leaves their meaning unchanged, while other bits make a
    // code unknown, as 0x80 shows. The macro is passed on only for "detected" and "trying"; an
    // ended detection reports 0 even though the message carries 0x1C00.
    struct Case { uint8_t code; bool known; uint16_t status; uint16_t macro; } cases[] = {
        {0, true, kAutoBaudEnded, 0}, {16, true, kAutoBaudEnded, 0},
        {1, true, kAutoBaudDetected, 0x1C00}, {17, true, kAutoBaudDetected, 0x1C00},
        {2, true, kAutoBaudTrying, 0x1C00}, {18, true, kAutoBaudTrying, 0x1C00},
        {3, false, 0, 0}, {15, false, 0, 0}, {19, false, 0, 0}, {0x80, false, 0, 0}, {0xFF, false, 0, 0},
    };
    for (const Case& c : cases) {
        MessageBytes m;
        BuildDetectionReport(m, c.code, 0x1C00);
        EXPECT_EQ(Head(m, 7), (Bytes{0x48, 0, 3, 0, c.code, 0x00, 0x1C}));
        const DetectionReport r = DecodeDetectionReport(m);
        EXPECT_EQ(r.known, c.known) << int(c.code);
        EXPECT_EQ(r.status, c.status) << int(c.code);
        EXPECT_EQ(r.macro, c.macro) << int(c.code);
    }
}

TEST(DpmReports, StatusReplyNeedsTheWordFour) {
    MessageBytes m;
    BuildStatusReply(m, StatusFields{2, 0x0C, 0x00, 5, 6, 0x22, 9});
    // The nine data bytes are the word 4 followed by seven single-byte fields.
    EXPECT_EQ(Head(m, 13), (Bytes{0x0A, 0, 9, 0, 4, 0, 2, 0x0C, 0x00, 5, 6, 0x22, 9}));
    StatusFields s;
    ASSERT_TRUE(DecodeStatusReply(m, &s));
    EXPECT_EQ(s.controllerType, 2);
    EXPECT_EQ(s.quota, 9);
    // Changes only the leading word; the fields behind it are intact, yet the reply must be
    // rejected.
    m[kOffData] = 5;
    EXPECT_FALSE(DecodeStatusReply(m, &s));
}

TEST(DpmReports, ErrorReportFields) {
    MessageBytes m;
    BuildErrorReport(m, ErrorFields{16, 2, 0x40, 0x00, 3, 100});
    // Six single bytes in the order of the initializer, without a leading word like that of the
    // status reply.
    EXPECT_EQ(Head(m, 10), (Bytes{0x37, 0, 6, 0, 16, 2, 0x40, 0x00, 3, 100}));
    const ErrorFields e = DecodeErrorReport(m);
    EXPECT_EQ(e.code, 16);
    EXPECT_EQ(e.txerr, 100);
}

TEST(DpmReports, VersionTextIsCutAtItsZeroOrAtTheEndOfTheMessage) {
    MessageBytes m;
    BuildVersionText(m, "DPM firmware 2.1");
    char text[64];
    EXPECT_EQ(ExtractVersionText(m, text, sizeof text), 16u);
    EXPECT_STREQ(text, "DPM firmware 2.1");

    // No 0 byte within n = 5: the text ends with the message.
    StartMessage(m, kTypeVersionText, 5);
    // Eight letters are stored although the length says five, so only the length field can stop
    // the reader.
    std::memcpy(m.data() + kOffData, "ABCDEFGH", 8);
    EXPECT_EQ(ExtractVersionText(m, text, sizeof text), 5u);
    EXPECT_STREQ(text, "ABCDE");
    // A length field above 252 reads no further than the message.
    std::fill(m.begin() + kOffData, m.end(), 'x');
    StoreLE16(m.data() + kOffLength, 0xFFFF);
    // Here the caller's buffer is the limit: 63 characters and the closing 0.
    EXPECT_EQ(ExtractVersionText(m, text, sizeof text), sizeof text - 1);
    char big[400];
    // The buffer is now larger than the message, so the cut comes from the 252 data bytes and not
    // from the claimed 65535.
    EXPECT_EQ(ExtractVersionText(m, big, sizeof big), kMaxDataLength);
}

// ---- transfer block and control buffers -----------------------------------------

TEST(DpmTransferBlock, ReadsCopyTypeLengthAndDataAndRefuseOverlongLengths) {
    BlockBytes block{};
    MessageBytes sent;
    BuildErrorReport(sent, ErrorFields{2, 2, 0, 0, 0, 0});
    sent[kOffChannel] = 9;
    PutMessage(block, sent);
    SetBlockStatus(block, 1);
    EXPECT_EQ(BlockStatus(block), 1);
    MessageBytes got;
    got.fill(0xEE);
    ASSERT_TRUE(TakeReceivedMessage(block, got));
    // Byte 1 keeps its 0xEE although the sent message had channel 9: the channel is not copied,
    // and the receiver must not expect it from here.
    EXPECT_EQ(Head(got, 6), (Bytes{0x37, 0xEE, 6, 0, 2, 2}));

    // 253 is one above the largest data length. The message must be refused before anything is
    // copied, which the marker in got[0] confirms.
    StoreLE16(block.data() + kOffBlockMessage + kOffLength, 253);
    got.fill(0xEE);
    EXPECT_FALSE(TakeReceivedMessage(block, got));
    EXPECT_EQ(got[0], 0xEE);
}

TEST(DpmTransferBlock, WritesZeroEverythingButTheirPart) {
    BlockBytes block;
    block.fill(0xEE);
    RecordBytes record;
    record.fill(0x11);
    PutRecord(block, record);
    // ASSERT ends the test at the first differing byte instead of reporting the whole block.
    for (size_t i = 0; i < kOffBlockRecord; ++i) ASSERT_EQ(block[i], 0) << i;
    for (size_t i = kOffBlockRecord; i < kBlockSize; ++i) ASSERT_EQ(block[i], 0x11) << i;
    RecordBytes got{};
    TakeReceivedRecord(block, got);
    // The first byte of the record is not handed over: got[0] is 0 although the block holds 0x11
    // there, while the last byte arrives.
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[15], 0x11);
}

TEST(DpmControlBuffers, QueueFormsSemaphoresAndFastQueues) {
    std::array<uint8_t, kQueuesBufferSize> q;
    EXPECT_EQ(BuildQueueConfig(q, QueueLengths{20, 40, 0, 0}), kIoctlQueues);
    // Five 32-bit words: 0, the first length, two words for the optional queues, then the second
    // length. Without those queues the two words are 1. With them, the fourth length comes before
    // the third, so 3 and 4 appear as 4, 3, and the returned control code changes too.
    EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{0, 0, 0, 0, 20, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 40, 0, 0, 0}));
    EXPECT_EQ(BuildQueueConfig(q, QueueLengths{20, 40, 3, 4}), kIoctlQueuesFour);
    EXPECT_EQ(Bytes(q.begin(), q.end()), (Bytes{0, 0, 0, 0, 20, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 40, 0, 0, 0}));
    const QueueLengths back = DecodeQueueConfig(kIoctlQueuesFour, q);
    EXPECT_EQ(back.queue3, 3);
    EXPECT_EQ(back.queue4, 4);

    std::array<uint8_t, kSemaphoresBufferSize> s;
    BuildSemaphores(s, 0x01020304, 0);
    EXPECT_EQ(Bytes(s.begin(), s.end()), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0, 0, 0, 0}));
    std::array<uint8_t, kFastQueuesBufferSize> f;
    BuildFastQueues(f, 32, 33);
    EXPECT_EQ(Bytes(f.begin(), f.end()), (Bytes{0, 0, 0, 0, 32, 0, 0, 0, 33, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(DpmControlBuffers, NameFieldsWidenWithSignExtensionAndRefuseLongTexts) {
    std::array<uint8_t, kNameFieldsBufferSize> b;
    b.fill(0xEE);
    ASSERT_TRUE(BuildNameFields(b, "a\xE9", -2));
    // Each character becomes a 16-bit unit. 0xE9 is negative as a signed char and widens to
    // 0xFFE9, stored as E9 FF. The text area takes 40 bytes, and the number follows as a 32-bit
    // value, so -2 begins with FE FF.
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{'a', 0, 0xE9, 0xFF, 0, 0}));
    EXPECT_EQ(Bytes(b.begin() + 40, b.end()), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    char text[32];
    EXPECT_EQ(DecodeNameFields(b, text, sizeof text), -2);
    EXPECT_STREQ(text, "a\xE9");

    // 19 characters and the closing zero fill the 20 units; a twentieth character would leave no
    // room for that zero.
    ASSERT_TRUE(BuildNameFields(b, "0123456789012345678", 1));   // 19 characters fit
    // The successful build above overwrote the marker, so it is set again before the refusal is
    // tested.
    b.fill(0xEE);
    EXPECT_FALSE(BuildNameFields(b, "01234567890123456789", 1));   // 20 do not
    EXPECT_EQ(b[0], 0xEE);
    EXPECT_FALSE(BuildNameFields(b, nullptr, 1));
}

TEST(DpmControlBuffers, VersionWords) {
    std::array<uint8_t, kVersionBufferSize> b{};
    PutVersionWords(b, VersionWords{0x0203, 0x0400});
    // The two words start at byte 4, low byte first: 0x0203 is stored as 03 02 and 0x0400 as 00
    // 04.
    EXPECT_EQ(Bytes(b.begin(), b.end()), (Bytes{0, 0, 0, 0, 3, 2, 0, 4}));
    const VersionWords w = DecodeVersionWords(b);
    EXPECT_EQ(w.first, 0x0203);
    EXPECT_EQ(w.second, 0x0400);
}

}  // namespace
}  // namespace qbx::dpm
