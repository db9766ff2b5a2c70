// The record codec against the byte examples of the PeliCAN record format,
// both the driver's side and the board's side.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "formats/pcan_record_codec.h"
#include "support/frames.h"

namespace qbx::pcan {
namespace {

using Bytes = std::vector<uint8_t>;
using RecordArray = qbx::test::RecordBytes;

using qbx::test::MakeRecord;

// Copies the first n bytes into a vector so that they compare directly with a row's literal. n
// must not exceed the record size, as nothing checks it.
Bytes Head(const RecordArray& r, size_t n) { return Bytes(r.begin(), r.begin() + n); }

CanFrame Frame(uint32_t id, uint8_t len, uint8_t ext, uint8_t rtr) {
    CanFrame f;
    f.id = id;
    f.dlc = len;
    f.ext = ext != 0;
    f.rtr = rtr != 0;
    return f;
}

// ---- message records received ----------------------------------------------

struct DecodeRow {
    const char* name;
    Bytes record;           // from byte 0
    uint32_t id;
    unsigned len;
    unsigned ext, rtr;
    // Signed: four 0xFF time bytes read as -1, as the last row expects.
    int32_t timeUs;
    Bytes data;             // the first `len` data bytes expected
};

class DecodeMessage : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecodeMessage, GivesFields) {
    const DecodeRow& row = GetParam();
    const RecordArray record = MakeRecord(row.record);
    const CanFrame f = DecodeMessageRecord(record);
    EXPECT_EQ(f.id, row.id);
    EXPECT_EQ(unsigned(f.dlc), row.len);
    EXPECT_EQ(unsigned(f.ext), row.ext);
    EXPECT_EQ(unsigned(f.rtr), row.rtr);
    EXPECT_EQ(MessageRecordTime(record), row.timeUs);
    ASSERT_EQ(row.data.size(), row.len);
    const std::span<const uint8_t> data = MessageRecordData(record);
    EXPECT_EQ(Bytes(data.begin(), data.end()), row.data);
    EXPECT_EQ(Bytes(f.data, f.data + std::min<size_t>(row.len, 8)),
              Bytes(row.data.begin(), row.data.begin() + std::min<size_t>(row.len, 8)));
}

// Byte 1 is 0x88: 0x80 marks an extended identifier and the low four bits give length 8. The
// identifier is in bytes 4 to 7, low byte first (0x345678), data in 8 to 15, and the time in 16 to
// 19, where E8 03 00 00 is 1000. The last three bytes matter only for length code 15.
const Bytes kExtRecord = {0x01, 0x88, 0x00, 0x00, 0x78, 0x56, 0x34, 0x00, 0x11, 0x22, 0x33, 0x44,
                          0x55, 0x66, 0x77, 0x88, 0xE8, 0x03, 0x00, 0x00, 0xA1, 0xA2, 0xA3};

// Takes the record by value, so the shared kExtRecord stays unchanged. The record needs at least
// two bytes.
Bytes WithInfo(Bytes record, uint8_t info) {
    record[1] = info;
    return record;
}

// 0x48 is the remote bit 0x40 plus length 8, and its data bytes are still handed over. The empty
// row puts junk in bytes 2, 3 and 8, none of which may reach the identifier or the length. The row
// names become test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeMessage,
    ::testing::Values(
        DecodeRow{"extended_eight_bytes", kExtRecord, 0x345678, 8, 1, 0, 1000,
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        DecodeRow{"standard_remote_0x48", WithInfo(kExtRecord, 0x48), 0x345678, 8, 0, 1, 1000,
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        // Length code 15: the bytes after the eighth data byte (time bytes
        // among them) appear as data.
        DecodeRow{"length_code_15", WithInfo(kExtRecord, 0x0F), 0x345678, 15, 0, 0, 1000,
                  {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0xE8, 0x03, 0x00, 0x00, 0xA1,
                   0xA2, 0xA3}},
        DecodeRow{"empty_standard",
                  {0x01, 0x00, 0xAA, 0xBB, 0xFF, 0x07, 0x00, 0x00, 0x99, 0, 0, 0, 0, 0, 0, 0, 0xFF,
                   0xFF, 0xFF, 0xFF},
                  0x7FF, 0, 0, 0, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- message records sent ---------------------------------------------------

struct EncodeRow {
    const char* name;
    uint32_t id;
    uint16_t len;
    uint8_t ext, rtr;
    Bytes data;
    Bytes expectedHead;     // bytes 0..(8 + len - 1) of a zeroed record
};

class EncodeMessage : public ::testing::TestWithParam<EncodeRow> {};

TEST_P(EncodeMessage, WritesFrameAndNothingElse) {
    const EncodeRow& row = GetParam();
    CanFrame f = Frame(row.id, uint8_t(row.len), row.ext, row.rtr);
    std::copy(row.data.begin(), row.data.end(), f.data);
    RecordArray r = MakeRecord({});
    ASSERT_EQ(EncodeMessageRecord(f, r), 0);
    EXPECT_EQ(Head(r, row.expectedHead.size()), row.expectedHead);
    for (size_t i = row.expectedHead.size(); i < kRecordSize; ++i) EXPECT_EQ(r[i], 0) << i;
}

// Byte 1 combines the flags and the length: 0x40 for a remote frame without data, 0x82 for
// extended (0x80) with two bytes. Identifier 0x1ABCDEF0 is stored as F0 DE BC 1A. Byte 0 stays 0
// because the encoder does not set the record kind.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodeMessage,
    ::testing::Values(
        EncodeRow{"standard_remote_7ff", 0x7FF, 0, 0, 1, {}, {0, 0x40, 0, 0, 0xFF, 0x07, 0, 0}},
        EncodeRow{"extended_two_bytes", 0x1ABCDEF0, 2, 1, 0, {0xDE, 0xAD},
                  {0, 0x82, 0, 0, 0xF0, 0xDE, 0xBC, 0x1A, 0xDE, 0xAD}},
        EncodeRow{"standard_eight_bytes", 0x123, 8, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8},
                  {0, 0x08, 0, 0, 0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeMessage, RefusesLengthAboveEightAndWritesNothing) {
    for (uint8_t len : {9, 15, 24, 64, 255}) {
        CanFrame f;
        f.id = 0x12345678;
        f.dlc = len;
        RecordArray r = MakeRecord({}, 0xCC);
        EXPECT_EQ(EncodeMessageRecord(f, r), -16) << len;
        EXPECT_EQ(r, MakeRecord({}, 0xCC)) << len;
    }
}

TEST(EncodeMessage, LeavesKindByteAlone) {
    CanFrame f;
    f.dlc = 1;
    RecordArray r = MakeRecord({0x01});
    ASSERT_EQ(EncodeMessageRecord(f, r), 0);
    EXPECT_EQ(r[0], 0x01);
}

// ---- error records ----------------------------------------------------------

struct ErrorRow {
    const char* name;
    Bytes record;
    uint16_t subType;
    Bytes data;
};

class DecodeError : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(DecodeError, GivesSubtypeAndData) {
    const ErrorRow& row = GetParam();
    // The filler is 0xEE rather than zero, so a decoder that read beyond the eight listed bytes
    // would give itself away in the data.
    const ErrorFields e = DecodeErrorRecord(MakeRecord(row.record, 0xEE));
    EXPECT_EQ(e.subType, row.subType);
    EXPECT_EQ(Bytes(e.data, e.data + kErrorDataSize), row.data);
}

// The layout depends on the code in byte 1. A bus error moves record byte 3 to data byte 6 and
// puts a zero in data byte 2. A state report copies record bytes 1 to 6 in order and drops byte 7,
// here 0x09. Codes 2, 4 and 8 pass on only the code itself, and the unknown code 3 gives subtype 0
// with all data zero.
INSTANTIATE_TEST_SUITE_P(
    Rows, DecodeError,
    ::testing::Values(
        ErrorRow{"bus_error", {0x02, 0x10, 0x02, 0x55, 0x08, 0x00, 0x7F, 0x03}, 16,
                 {0x10, 0x02, 0x00, 0x08, 0x00, 0x7F, 0x55, 0x03}},
        ErrorRow{"state_report", {0x02, 0x01, 0x02, 0x4C, 0x00, 0x00, 0x80, 0x09}, 1,
                 {0x01, 0x02, 0x4C, 0x00, 0x00, 0x80, 0x00, 0x00}},
        ErrorRow{"overrun", {0x02, 0x02, 0x02, 0x4C, 0x11, 0x22, 0x33, 0x44}, 2,
                 {0x02, 0, 0, 0, 0, 0, 0, 0}},
        ErrorRow{"rx_queue_full", {0x02, 0x04, 0x02, 0x4C, 0x11, 0x22, 0x33, 0x44}, 4,
                 {0x04, 0, 0, 0, 0, 0, 0, 0}},
        ErrorRow{"tx_queue_full", {0x02, 0x08, 0x02, 0x4C, 0x11, 0x22, 0x33, 0x44}, 8,
                 {0x08, 0, 0, 0, 0, 0, 0, 0}},
        ErrorRow{"unknown_code_3", {0x02, 0x03, 0x02, 0x4C, 0x11, 0x22, 0x33, 0x44}, 0,
                 {0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- replies ----------------------------------------------------------------

TEST(Reply, ClassifiesByCommandAndKind) {
    struct Row { Bytes head; ReplyKind kind; };
    // Byte 2 selects the kind only when byte 1 is 0x03. The last row has the version value 2 there
    // under command 0x04 and is still plain.
    const Row rows[] = {
        {{0x10, 0x03, 0x00}, ReplyKind::Status},  {{0x10, 0x03, 0x01}, ReplyKind::Status2},
        {{0x10, 0x03, 0x02}, ReplyKind::Version}, {{0x10, 0x03, 0x03}, ReplyKind::Plain},
        {{0x10, 0x05, 0x00}, ReplyKind::Plain},   {{0x10, 0x04, 0x02}, ReplyKind::Plain},
    };
    for (const Row& row : rows) EXPECT_EQ(ClassifyReply(MakeRecord(row.head)), row.kind);
}

TEST(Reply, StatusBytesAreRecordBytes3To16) {
    RecordArray r;
    // Each byte holds its own index, so a copied value tells which record byte it came from.
    for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i);
    uint8_t out[20];
    std::memset(out, 0xAA, sizeof out);
    ASSERT_EQ(DecodeStatusReply(r, out, sizeof out), kStatusByteCount);
    for (size_t i = 0; i < kStatusByteCount; ++i) EXPECT_EQ(out[i], 3 + i);
    // The destination is larger than the status bytes; the byte just after them must keep its
    // filling.
    EXPECT_EQ(out[kStatusByteCount], 0xAA);
    // A shorter destination is filled only as far as it reaches.
    uint8_t small[4] = {};
    EXPECT_EQ(DecodeStatusReply(r, small, sizeof small), 4u);
    // Four bytes starting at record byte 3 end with byte 6.
    EXPECT_EQ(small[3], 6);
    // A null destination counts as no room: nothing is copied, whatever size is given.
    EXPECT_EQ(DecodeStatusReply(r, nullptr, 14), 0u);
}

struct VersionRow {
    Bytes record;
    const char* firmware;
    const char* loader;
};

class VersionText : public ::testing::TestWithParam<VersionRow> {};

TEST_P(VersionText, FormatsBothTexts) {
    const VersionRow& row = GetParam();
    const VersionFields v = DecodeVersionReply(MakeRecord(row.record));
    char text[256];
    // The return value is the text length without the terminator. The buffer is reused for the
    // loader text, so each text is checked before the next call overwrites it.
    EXPECT_EQ(FormatFirmwareText(v, text, sizeof text), std::strlen(row.firmware));
    EXPECT_STREQ(text, row.firmware);
    EXPECT_EQ(FormatLoaderText(v, text, sizeof text), std::strlen(row.loader));
    EXPECT_STREQ(text, row.loader);
}

// Bytes 3 to 7 are firmware major and minor, board type, then loader major and minor. The loader
// reads "not available" only when both of its numbers are zero: 0 and 7 still give 0.7. Board type
// byte 0x12 prints as 0x18 because the digits are decimal 18.
INSTANTIATE_TEST_SUITE_P(
    Rows, VersionText,
    ::testing::Values(
        VersionRow{{0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x01, 0x03},
                   "Vikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n"
                   "128 KByte ram (BoardType=0x7)",
                   "Vikobox, Firmware Loader\nVersion: 1.3\nZelmor Systemtechnik\n128 KByte ram"},
        VersionRow{{0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x00, 0x00},
                   "Vikobox, PCAN CAN Interface\nVersion: 2.5\nZelmor Systemtechnik\n"
                   "128 KByte ram (BoardType=0x7)",
                   "Vikobox, Firmware Loader\nVersion: not available\nZelmor Systemtechnik\n"
                   "128 KByte ram"},
        // Numbers are decimal, the board type after its "0x" included.
        VersionRow{{0x10, 0x03, 0x02, 0xFF, 0x0A, 0x12, 0x00, 0x07},
                   "Vikobox, PCAN CAN Interface\nVersion: 255.10\nZelmor Systemtechnik\n"
                   "128 KByte ram (BoardType=0x18)",
                   "Vikobox, Firmware Loader\nVersion: 0.7\nZelmor Systemtechnik\n128 KByte ram"}));

TEST(VersionText, IsCutToTheDestination) {
    VersionFields v;
    v.firmwareMajor = 2;
    char text[16];
    std::memset(text, 'x', sizeof text);
    // A size of 10 leaves room for nine characters and the terminator, and the result counts the
    // characters written, not the full text. Byte 10 lies outside the given size and keeps its
    // 'x'.
    EXPECT_EQ(FormatFirmwareText(v, text, 10), 9u);
    EXPECT_STREQ(text, "Vikobox, ");
    EXPECT_EQ(text[10], 'x');
    // With room for one byte only the terminator fits, so the length is 0 and the text is empty.
    EXPECT_EQ(FormatLoaderText(v, text, 1), 0u);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(FormatLoaderText(v, nullptr, 256), 0u);
}

// ---- commands ---------------------------------------------------------------

TEST(Command, BuildersWriteTheirBytesAndZeroTheRest) {
    // The record is held by value, so each row keeps its own copy while r is reused.
    struct Row { const char* name; RecordArray record; Bytes expected; };
    RecordArray r;
    std::vector<Row> rows;
    // Copies r as it stands at the call, so it has to run right after the builder and before the
    // next fill.
    auto add = [&](const char* name, Bytes expected) { rows.push_back({name, r, expected}); };
    // The 0xEE filling makes any byte that a builder fails to clear visible in the loop below. The
    // bit timing value goes high byte first: 0x1C00 becomes 1C 00 in bytes 3 and 4.
    r.fill(0xEE); BuildBitTimingCommand(r, 0x1C00); add("bit_timing_500", {0x10, 0x00, 0x00, 0x1C, 0x00});
    r.fill(0xEE); BuildBitTimingCommand(r, 0x2300); add("bit_timing_macro", {0x10, 0x00, 0x00, 0x23, 0x00});
    // Unlike the bit timing, this value is stored low byte first: 1000 is E8 03 00 00 from byte 3.
    r.fill(0xEE); BuildSetupCommand(r, 1000); add("setup", {0x10, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00});
    // Here the argument goes to byte 3 and byte 2 stays zero, whereas BuildCommand puts its
    // argument in byte 2.
    r.fill(0xEE); BuildByteArgCommand(r, kCmdBusErrorQuota, 5); add("quota", {0x10, 0x05, 0x00, 0x05});
    r.fill(0xEE); BuildByteArgCommand(r, kCmdListenOnly, 1); add("listen_only", {0x10, 0x07, 0x00, 0x01});
    // Both queries carry a 2 under command 0x03: the status query in byte 3, the version query in
    // byte 2. Mixing up the two positions would turn one query into the other.
    r.fill(0xEE); BuildStatusQuery(r); add("status_query", {0x10, 0x03, 0x00, 0x02});
    r.fill(0xEE); BuildVersionQuery(r); add("version_query", {0x10, 0x03, 0x02});
    r.fill(0xEE); BuildCommand(r, kCmdTermination, 1); add("term_on", {0x10, 0x11, 0x01});
    r.fill(0xEE); BuildCommand(r, kCmdTermination, 0); add("term_off", {0x10, 0x11, 0x00});
    r.fill(0xEE); BuildCommand(r, kCmdReset); add("reset", {0x10, 0x30, 0x00});
    r.fill(0xEE); BuildCommand(r, kCmdStop); add("stop", {0x10, 0x02, 0x00});
    r.fill(0xEE);
    // The kernel form packs lower, upper and action back to back from byte 3, each as four bytes
    // with the low byte first: 0x100 is 00 01 00 00 and 0x2FF is FF 02 00 00.
    BuildFilterRuleCommand(r, 0x100, 0x2FF, 1, RuleForm::Kernel);
    add("rule_kernel", {0x10, 0x0A, 0x00, 0x00, 0x01, 0, 0, 0xFF, 0x02, 0, 0, 0x01, 0, 0, 0});
    r.fill(0xEE);
    // The USB form stores the limits high byte first, so 0x2FF is 00 00 02 FF. The action does not
    // follow directly as in the kernel form: there is a gap of zero bytes, and its low byte comes
    // last.
    BuildFilterRuleCommand(r, 0x100, 0x2FF, 1, RuleForm::Usb);
    add("rule_usb",
        {0x10, 0x0A, 0x00, 0, 0, 0x01, 0x00, 0, 0, 0x02, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x01});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Head(row.record, row.expected.size()), row.expected);
        for (size_t i = row.expected.size(); i < kRecordSize; ++i) EXPECT_EQ(row.record[i], 0) << i;
    }
}

TEST(Command, SetCommandHeadKeepsTheReplyBytes) {
    // Stands for a reply still in the buffer when the next command is prepared: 1C, 00, 77 and the
    // 0x55 filling are leftovers.
    RecordArray r = MakeRecord({0x10, 0x00, 0x00, 0x1C, 0x00, 0x77}, 0x55);
    SetCommandHead(r, kCmdStart);
    // Only byte 1 differs from before. SetCommandHead does not clear the rest as the builders do,
    // so a caller that needs zeros there must use a builder.
    EXPECT_EQ(Head(r, 6), (Bytes{0x10, 0x01, 0x00, 0x1C, 0x00, 0x77}));
    EXPECT_EQ(r[31], 0x55);
}


// ---- the board's side: records it writes -----------------------------------

struct ReceivedRow {
    const char* name;
    uint32_t id;
    // The length code and the byte count below are passed separately: the code goes into byte 1 as
    // given, while the count decides how many data bytes are copied.
    uint16_t lengthCode;
    uint8_t ext, rtr;
    size_t dataBytes;
    int32_t timeUs;
    Bytes expected;         // the whole record up to byte 19; the rest 0
};

class EncodeReceived : public ::testing::TestWithParam<ReceivedRow> {};

TEST_P(EncodeReceived, WritesTheWholeRecord) {
    const ReceivedRow& row = GetParam();
    CanFrame f = Frame(row.id, uint8_t(row.lengthCode), row.ext, row.rtr);
    for (size_t i = 0; i < sizeof f.data; ++i) f.data[i] = uint8_t(0x11 * (i + 1));
    RecordArray r = MakeRecord({}, 0xCC);
    EncodeReceivedMessageRecord(f, row.dataBytes, row.timeUs, r);
    EXPECT_EQ(r, MakeRecord(row.expected));
}

// The remote row keeps length code 4 in byte 1 (0x40 plus 4) while its eight data bytes stay zero.
// In the code 12 row, cutting the copy at eight bytes keeps data out of bytes 16 to 19, where the
// time -1 is stored as four 0xFF bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, EncodeReceived,
    ::testing::Values(
        // The decode example of the format, written back.
        ReceivedRow{"extended_eight_bytes", 0x345678, 8, 1, 0, 8, 1000,
                    {0x01, 0x88, 0x00, 0x00, 0x78, 0x56, 0x34, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                     0x66, 0x77, 0x88, 0xE8, 0x03, 0x00, 0x00}},
        ReceivedRow{"standard_remote_keeps_code", 0x7FF, 4, 0, 1, 0, 0,
                    {0x01, 0x44, 0, 0, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Code 12 on the wire carries 8 bytes; a longer count is cut to 8.
        ReceivedRow{"code_12_eight_bytes", 0x123, 12, 0, 0, 12, -1,
                    {0x01, 0x0C, 0, 0, 0x23, 0x01, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                     0x88, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeReceived, DecodesBackToTheSameFrame) {
    CanFrame f = Frame(0x1ABCDEF0, 3, 1, 0);
    f.data[0] = 0xDE;
    f.data[1] = 0xAD;
    f.data[2] = 0xBE;
    RecordArray r;
    EncodeReceivedMessageRecord(f, 3, 123456, r);
    const CanFrame back = DecodeMessageRecord(r);
    EXPECT_EQ(back.id, f.id);
    EXPECT_EQ(back.dlc, 3);
    EXPECT_TRUE(back.ext);
    EXPECT_FALSE(back.rtr);
    EXPECT_EQ(MessageRecordTime(r), 123456);
    EXPECT_EQ(Bytes(back.data, back.data + 3), (Bytes{0xDE, 0xAD, 0xBE}));
}

// All seven values differ, so a field written to the wrong byte cannot pass unnoticed in the tests
// that use this report.
ReportFields SampleReport() {
    ReportFields report;
    report.controllerType = 2;
    report.sr = 0x4C;
    report.mr = 0x08;
    report.rxerr = 0x05;
    report.txerr = 0x7F;
    report.ecc = 0x55;
    report.quota = 0x03;
    return report;
}

TEST(EncodeError, RowsOfEveryCode) {
    struct Row { const char* name; uint8_t code; Bytes expected; };
    // Bytes 4 to 6 are mr, rxerr and txerr in each row. The code decides bytes 3 and 7: a bus
    // error puts ecc and quota there (0x55, 0x03), the others sr and zero (0x4C, 0x00). Code 3 is
    // written as given, although DecodeErrorRecord reports it as subtype 0.
    const Row rows[] = {
        {"bus_error", 16, {0x02, 0x10, 0x02, 0x55, 0x08, 0x05, 0x7F, 0x03}},
        {"state_report", 1, {0x02, 0x01, 0x02, 0x4C, 0x08, 0x05, 0x7F, 0x00}},
        {"overrun", 2, {0x02, 0x02, 0x02, 0x4C, 0x08, 0x05, 0x7F, 0x00}},
        {"unknown_code_3", 3, {0x02, 0x03, 0x02, 0x4C, 0x08, 0x05, 0x7F, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordArray r = MakeRecord({}, 0xCC);
        EncodeErrorRecord(row.code, SampleReport(), r);
        EXPECT_EQ(r, MakeRecord(row.expected));
    }
}

// The examples of the decoder, produced by the encoder: one codec both ways.
TEST(EncodeError, DecodesToTheErrorReport) {
    RecordArray r;
    ReportFields report = SampleReport();
    // The decoder's bus error example has zero in record byte 5, so rxerr is cleared to arrive at
    // the same bytes.
    report.rxerr = 0;
    EncodeErrorRecord(16, report, r);
    const ErrorFields bus = DecodeErrorRecord(r);
    EXPECT_EQ(bus.subType, 16);
    EXPECT_EQ(Bytes(bus.data, bus.data + kErrorDataSize),
              (Bytes{0x10, 0x02, 0x00, 0x08, 0x00, 0x7F, 0x55, 0x03}));
    // Reuses the record of the bus error. The quota left in byte 7 must not survive, which holds
    // because the encoder rewrites the whole record.
    EncodeErrorRecord(1, report, r);
    const ErrorFields state = DecodeErrorRecord(r);
    EXPECT_EQ(state.subType, 1);
    EXPECT_EQ(Bytes(state.data, state.data + kErrorDataSize),
              (Bytes{0x01, 0x02, 0x4C, 0x08, 0x00, 0x7F, 0x00, 0x00}));
}

TEST(EncodeReply, StatusRepliesCarryTheStatusReport) {
    for (uint8_t kind : {kReplyStatus, kReplyStatus2}) {
        RecordArray r = MakeRecord({}, 0xCC);
        EncodeStatusReply(kind, SampleReport(), r);
        // The report starts at byte 3 in both kinds of reply, and only byte 2 tells them apart.
        // The zero after ecc is a status byte for which the report has no value, so quota comes
        // one place later, in byte 10.
        EXPECT_EQ(r, MakeRecord({0x10, 0x03, kind, /* s0.. */ 0x02, 0x4C, 0x08, 0x05, 0x7F, 0x55,
                                 0x00, 0x03}))
            << int(kind);
        EXPECT_EQ(ClassifyReply(r), kind == kReplyStatus ? ReplyKind::Status : ReplyKind::Status2);
        uint8_t s[kStatusByteCount];
        ASSERT_EQ(DecodeStatusReply(r, s, sizeof s), kStatusByteCount);
        // The QBX_STATUS_BYTE_ indexes count from the first status byte, so index 0 is record byte
        // 3. Checking by name ties the encoder's layout to the constants that callers use.
        EXPECT_EQ(s[QBX_STATUS_BYTE_CONTROLLER_TYPE], 0x02);
        EXPECT_EQ(s[QBX_STATUS_BYTE_SR], 0x4C);
        EXPECT_EQ(s[QBX_STATUS_BYTE_MR], 0x08);
        EXPECT_EQ(s[QBX_STATUS_BYTE_RXERR], 0x05);
        EXPECT_EQ(s[QBX_STATUS_BYTE_TXERR], 0x7F);
        EXPECT_EQ(s[QBX_STATUS_BYTE_ECC], 0x55);
        EXPECT_EQ(s[QBX_STATUS_BYTE_QUOTA], 0x03);
    }
}

TEST(EncodeReply, VersionReplyIsTheFormatExample) {
    VersionFields v;
    v.firmwareMajor = 2;
    v.firmwareMinor = 5;
    v.boardType = 7;
    v.loaderMajor = 1;
    v.loaderMinor = 3;
    RecordArray r = MakeRecord({}, 0xCC);
    EncodeVersionReply(v, r);
    EXPECT_EQ(r, MakeRecord({0x10, 0x03, 0x02, 0x02, 0x05, 0x07, 0x01, 0x03}));
    EXPECT_EQ(ClassifyReply(r), ReplyKind::Version);
    // Five different numbers are read back, so a matching mistake in field order on both sides
    // would still have to get past the literal record above.
    const VersionFields back = DecodeVersionReply(r);
    EXPECT_EQ(back.firmwareMajor, 2);
    EXPECT_EQ(back.firmwareMinor, 5);
    EXPECT_EQ(back.boardType, 7);
    EXPECT_EQ(back.loaderMajor, 1);
    EXPECT_EQ(back.loaderMinor, 3);
}

// ---- the board's side: commands it reads ------------------------------------

TEST(CommandDecode, ReadsWhatTheBuildersWrite) {
    RecordArray r;
    // The two bytes differ, so reading them in the wrong order would give 0xC7BA.
    BuildBitTimingCommand(r, 0xBAC7);
    EXPECT_EQ(DecodeBitTimingCommand(r), 0xBAC7);
    // A literal record pins the byte order by itself; the round trip alone would pass if builder
    // and decoder were both reversed.
    EXPECT_EQ(DecodeBitTimingCommand(MakeRecord({0x10, 0x00, 0x00, 0x1C, 0x00})), 0x1C00);
    BuildSetupCommand(r, 0x12345678);
    EXPECT_EQ(DecodeSetupCommand(r), 0x12345678u);
    EXPECT_EQ(DecodeSetupCommand(MakeRecord({0x10, 0x04, 0x00, 0xE8, 0x03, 0x00, 0x00})), 1000u);
    BuildByteArgCommand(r, kCmdBusErrorQuota, 5);
    // CommandByteArg reads byte 3 and CommandArg0 below reads byte 2, matching where the two
    // builders put their arguments.
    EXPECT_EQ(CommandByteArg(r), 5);
    BuildCommand(r, kCmdTermination, 1);
    EXPECT_EQ(CommandArg0(r), 1);
}

TEST(CommandDecode, ClassifiesQueries) {
    struct Row { Bytes head; QueryKind kind; };
    // Byte 2 chooses the query, but a zero there is not enough for a status query: byte 3 must
    // also be 2, so a 1 gives None. Replies are looser, as ClassifyReply takes the zero alone as
    // Status.
    const Row rows[] = {
        {{0x10, 0x03, 0x02}, QueryKind::Version},       {{0x10, 0x03, 0x00, 0x02}, QueryKind::Status},
        {{0x10, 0x03, 0x00, 0x01}, QueryKind::None},    {{0x10, 0x03, 0x01}, QueryKind::Status2},
        {{0x10, 0x03, 0x07}, QueryKind::None},
    };
    for (const Row& row : rows) EXPECT_EQ(ClassifyQuery(MakeRecord(row.head)), row.kind);
    RecordArray r;
    BuildStatusQuery(r);
    EXPECT_EQ(ClassifyQuery(r), QueryKind::Status);
    BuildVersionQuery(r);
    EXPECT_EQ(ClassifyQuery(r), QueryKind::Version);
}

TEST(CommandDecode, FilterRulesInBothForms) {
    for (RuleForm form : {RuleForm::Kernel, RuleForm::Usb}) {
        RecordArray r;
        // The action has its highest and lowest bits set, so a lost high byte would change the
        // value read back. Writing and reading must name the same form, since the record itself is
        // not asked which one it uses.
        BuildFilterRuleCommand(r, 0x100, 0x2FF, 0x80000001u, form);
        const RuleFields rule = DecodeFilterRuleCommand(r, form);
        EXPECT_EQ(rule.lower, 0x100u);
        EXPECT_EQ(rule.upper, 0x2FFu);
        EXPECT_EQ(rule.action, 0x80000001u);
    }
    // Fixed bytes check the kernel layout without relying on the builder.
    const RuleFields kernel = DecodeFilterRuleCommand(
        MakeRecord({0x10, 0x0A, 0x00, 0x00, 0x01, 0, 0, 0xFF, 0x02, 0, 0, 0x01, 0, 0, 0}),
        RuleForm::Kernel);
    EXPECT_EQ(kernel.lower, 0x100u);
    EXPECT_EQ(kernel.upper, 0x2FFu);
    EXPECT_EQ(kernel.action, 1u);
}

// ---- device-control buffers -------------------------------------------------

TEST(IoctlBuffer, HeaderAndCounts) {
    std::array<uint8_t, kPendingBufferSize> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(WriteIoctlHeader(buf, 20));
    // The header is four zero bytes and then the count, low byte first. Byte 8 begins the records
    // and must keep its filling.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 8), (Bytes{0, 0, 0, 0, 20, 0, 0, 0}));
    EXPECT_EQ(buf[8], 0xEE);
    EXPECT_EQ(ReadIoctlCount(buf), 20u);
    // Four bytes cannot hold the eight-byte header, so the write is refused and the read gives 0
    // instead of running past the end.
    std::array<uint8_t, 4> tiny{};
    EXPECT_FALSE(WriteIoctlHeader(tiny, 1));
    EXPECT_EQ(ReadIoctlCount(tiny), 0u);
}

TEST(IoctlBuffer, BoardCountKeepsTheReservedBytes) {
    std::array<uint8_t, kPendingBufferSize> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(WriteIoctlCount(buf, 0x140));
    // WriteIoctlCount touches bytes 4 to 7 only, while WriteIoctlHeader also clears the first
    // four. 0x140 is stored as 40 01 00 00.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 9), (Bytes{0xEE, 0xEE, 0xEE, 0xEE, 0x40, 0x01, 0, 0, 0xEE}));
    // One byte short of the header: the write must fail as a whole, without storing the part of
    // the count that would fit.
    std::array<uint8_t, 7> tiny{};
    EXPECT_FALSE(WriteIoctlCount(tiny, 1));
    EXPECT_EQ(tiny, (std::array<uint8_t, 7>{}));
}

TEST(IoctlBuffer, RegisterEventBuffer) {
    std::array<uint8_t, kRegisterBufferSize> buf;
    buf.fill(0xEE);
    ASSERT_TRUE(WriteRegisterEventBuffer(buf, 0x01020304));
    // Four zero bytes, the number 1, then the event value with its low byte first, 04 03 02 01.
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), (Bytes{0, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1}));
    EXPECT_EQ(ReadRegisteredEvent(buf), 0x01020304u);
    // A buffer one byte short is refused. Reading it gives 0, so a caller cannot tell a short
    // buffer from a stored value of 0.
    std::array<uint8_t, kRegisterBufferSize - 1> shorter{};
    EXPECT_FALSE(WriteRegisterEventBuffer(shorter, 5));
    EXPECT_EQ(ReadRegisteredEvent(shorter), 0u);
}

TEST(IoctlBuffer, RecordsDeliveredIsBounded) {
    struct Row { uint32_t returned, capacity, expected; };
    // The result is (returned - 8) / 32 rounded down and limited to the capacity: 40 gives 1, and
    // 8 + 96 + 31 gives 3 because the partial record does not count. Sizes below 8 must give 0,
    // since the unsigned subtraction would otherwise wrap to a huge count. An oversized value is
    // cut to 20, so a loop over the result stays within the buffer.
    const Row rows[] = {{0, 20, 0},   {7, 20, 0},   {8, 20, 0},     {39, 20, 0},
                        {40, 20, 1},  {8 + 32 * 20, 20, 20},        {8 + 32 * 50, 20, 20},
                        {8 + 32 * 3 + 31, 20, 3},   {0xFFFFFFFFu, 20, 20}};
    for (const Row& row : rows)
        EXPECT_EQ(RecordsDelivered(row.returned, row.capacity), row.expected) << row.returned;
}

}  // namespace
}  // namespace qbx::pcan
