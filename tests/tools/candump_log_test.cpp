// The candump log codec: lines both ways, lines only read, damaged lines, and
// the buffered writer and reader on a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "log/candump_log.h"

namespace {

using qbx::log::CandumpLogReader;
using qbx::log::CandumpLogWriter;
using qbx::log::FormatCandumpLine;
using qbx::log::LineKind;
using qbx::log::LogEntry;
using qbx::log::LogFrame;
using qbx::log::LogTime;
using qbx::log::ParseCandumpLine;

// Makes a classical data frame, where dlc equals the number of bytes. The other makers start from
// it and change what differs. The data must fit into frame.data, as the loop does not check.
LogFrame Frame(LogTime time, uint32_t id, bool ext, std::vector<uint8_t> data) {
    LogFrame frame;
    frame.time = time;
    frame.id = id;
    frame.ext = ext;
    frame.dlc = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size(); ++i) frame.data[i] = data[i];
    return frame;
}

// A remote frame carries no data; dlc holds the length it asks for, which is the digit after R in
// the line.
LogFrame Remote(LogTime time, uint32_t id, bool ext, uint8_t len) {
    LogFrame frame = Frame(time, id, ext, {});
    frame.rtr = true;
    frame.dlc = len;
    return frame;
}

// The id holds the error classes without the flag bit. The codec adds it in the text, so classes
// 0x040 appear as 20000040.
LogFrame ErrorFrame(LogTime time, uint32_t classes, std::vector<uint8_t> data) {
    LogFrame frame = Frame(time, classes, false, data);
    frame.error = true;
    return frame;
}

// Frame sets dlc to the byte count, which is right for CAN FD up to 8 bytes only. It is therefore
// replaced by the length code, for example 9 for 12 bytes and 15 for 64.
LogFrame Fd(LogTime time, uint32_t id, bool ext, bool brs, bool esi, std::vector<uint8_t> data) {
    LogFrame frame = Frame(time, id, ext, data);
    frame.fd = true;
    frame.brs = brs;
    frame.esi = esi;
    frame.dlc = qbx::CanFdDlc(static_cast<unsigned>(data.size()));
    return frame;
}

// `count` bytes 0, 1, 2, ...
std::vector<uint8_t> Counting(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// Gives the text of what Counting returns, computed apart from the codec under test. The shift
// binds tighter than the mask, so 26 gives digits 1 and A.
std::string CountingHex(size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < count; ++i) text += std::string{kHex[i >> 4 & 0xF], kHex[i & 0xF]};
    return text;
}

// The string is built from the returned length, so no terminating zero is needed, and a refused
// frame, with length 0, gives an empty string.
std::string Format(const LogFrame& frame, const char* interface) {
    char line[qbx::log::candump::kMaxWrittenLine];
    size_t n = FormatCandumpLine(frame, interface, line, sizeof line);
    return std::string(line, n);
}

// The line includes its newline, as the formatter writes it.
struct BothWays {
    LogFrame frame;
    const char* interface;
    const char* line;
};

// The number of id digits tells the two id kinds apart: three for standard, eight for extended, so
// extended 0x123 must be written 00000123. Seconds are padded to ten digits and grow beyond that
// when needed. A remote frame of length 0 is a plain R, other lengths add their digit. In "##611"
// the 6 is the flags digit, 4 plus 2 for ESI, and 11 is the one data byte.
const BothWays kBothWays[] = {
    {Frame({1436509052, 249713}, 0x123, false, {0xDE, 0xAD, 0xBE, 0xEF}), "can0",
     "(1436509052.249713) can0 123#DEADBEEF\n"},
    {Frame({1, 0}, 0x7FF, false, {}), "can0", "(0000000001.000000) can0 7FF#\n"},
    {Frame({0, 999999}, 0x000, false, {1, 2, 3, 4, 5, 6, 7, 8}), "demo0",
     "(0000000000.999999) demo0 000#0102030405060708\n"},
    {Frame({2, 0}, 0x1FFFFFFF, true, {0xFF}), "demo1", "(0000000002.000000) demo1 1FFFFFFF#FF\n"},
    {Frame({3, 5}, 0x123, true, {}), "vcan0", "(0000000003.000005) vcan0 00000123#\n"},
    {Remote({4, 1}, 0x123, false, 0), "can0", "(0000000004.000001) can0 123#R\n"},
    {Remote({4, 2}, 0x123, true, 4), "can0", "(0000000004.000002) can0 00000123#R4\n"},
    {Remote({4, 3}, 0x7FF, false, 8), "can0", "(0000000004.000003) can0 7FF#R8\n"},
    {ErrorFrame({5, 0}, 0x040, {0, 0, 0, 0, 0, 0, 0, 0}), "can0",
     "(0000000005.000000) can0 20000040#0000000000000000\n"},
    {ErrorFrame({5, 1}, 0x288, {0, 0, 0x81, 0x02, 0, 0, 0x60, 0x05}), "mpcan_00",
     "(0000000005.000001) mpcan_00 20000288#0000810200006005\n"},
    {Frame({12345678901, 42}, 0x5AA, false, {0x11}), "can0", "(12345678901.000042) can0 5AA#11\n"},
    // CAN FD: the flags digit after "##" (4 FD frame, as the kernel marks every
    // one and candump -L writes it; 1 BRS, 2 ESI), then every byte.
    {Fd({1436509052, 249713}, 0x123, false, true, false, {0xAA, 0xBB, 0xCC}), "can0",
     "(1436509052.249713) can0 123##5AABBCC\n"},
    {Fd({1, 0}, 0x123, false, false, false, {}), "vcan0", "(0000000001.000000) vcan0 123##4\n"},
    {Fd({1, 1}, 0x1FFFFFFF, true, false, true, {0x11}), "vcan0", "(0000000001.000001) vcan0 1FFFFFFF##611\n"},
    {Fd({1, 2}, 0x7FF, false, true, true, {1, 2, 3, 4, 5, 6, 7, 8}), "vcan0",
     "(0000000001.000002) vcan0 7FF##70102030405060708\n"},
};

class CandumpBothWays : public ::testing::TestWithParam<BothWays> {};

// Both directions are checked against the same row, so an error made alike by writer and reader
// cannot cancel out.
TEST_P(CandumpBothWays, WritesTheLineAndReadsTheFrameBack) {
    const BothWays& row = GetParam();
    EXPECT_EQ(Format(row.frame, row.interface), row.line);
    LogFrame read;
    // This is a view without storage of its own, so the line is kept in a named string that
    // outlives the comparison.
    std::string_view interface;
    std::string error;
    std::string line(row.line);
    // The parser takes a line without its newline.
    line.pop_back();
    ASSERT_EQ(ParseCandumpLine(line, &read, &interface, &error), LineKind::kFrame) << error;
    EXPECT_TRUE(read == row.frame) << row.line;
    EXPECT_EQ(interface, row.interface);
}

// Each row becomes a test of its own, so a failure in one does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Rows, CandumpBothWays, ::testing::ValuesIn(kBothWays));

// Every FD length both ways, the data as candump -L writes it.
TEST(CandumpFd, EveryFdLengthBothWays) {
    // Even lengths are sent with BRS and odd ones without, so the expected flags digit is 5 or 4.
    // The odd CAN FD lengths are 1, 3, 5 and 7, which means that lengths above 8 are covered with
    // BRS alone.
    for (unsigned len : qbx::kCanFdLengths) {
        const LogFrame frame = Fd({7, 0}, 0x12345678, true, len % 2 == 0, false, Counting(len));
        const std::string line = "(0000000007.000000) can0 12345678##" + std::string(len % 2 == 0 ? "5" : "4") +
                                 CountingHex(len) + "\n";
        EXPECT_EQ(Format(frame, "can0"), line) << len;
        LogFrame read;
        std::string error;
        // A null interface pointer is allowed for callers that want just the frame.
        ASSERT_EQ(ParseCandumpLine(line.substr(0, line.size() - 1), &read, nullptr, &error), LineKind::kFrame)
            << len << ": " << error;
        EXPECT_TRUE(read == frame) << len;
        // WireLength must turn the length code back into the number of bytes, for example code 15
        // into 64.
        EXPECT_EQ(read.WireLength(), len);
    }
}

// Other writers: dots between bytes, lower case, without the FDF bit (python-can,
// candump on kernels before 6.2).
TEST(CandumpFd, ReadsOtherForms) {
    LogFrame read;
    std::string error;
    // The flags digit is 1, without the 4 that marks FD. The double # alone makes it an FD frame,
    // so the result equals that of digit 5.
    ASSERT_EQ(ParseCandumpLine("(1.0) can0 123##1aabb", &read, nullptr, &error), LineKind::kFrame) << error;
    EXPECT_TRUE(read == Fd({1, 0}, 0x123, false, true, false, {0xAA, 0xBB}));
    ASSERT_EQ(ParseCandumpLine("(1.0) can0 123##5aa.bb.cc", &read, nullptr, &error), LineKind::kFrame) << error;
    EXPECT_TRUE(read == Fd({1, 0}, 0x123, false, true, false, {0xAA, 0xBB, 0xCC}));
    // No data follows the digit, and the trailing T is a direction mark that leaves no trace in
    // the frame.
    ASSERT_EQ(ParseCandumpLine("(1.0) can0 123##7 T", &read, nullptr, &error), LineKind::kFrame) << error;
    EXPECT_TRUE(read == Fd({1, 0}, 0x123, false, true, true, {}));
}

struct ReadOnly {
    const char* line;
    LogFrame frame;
};

// Forms other writers produce: lower case, dots, python-can's fraction and
// direction, a length code after eight bytes, CRLF, extra blanks.
const ReadOnly kReadOnly[] = {
    {"(1.5) can0 123#deadbeef", Frame({1, 500000}, 0x123, false, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"(1436509052.249713) can0 123#DE.AD.BE.EF", Frame({1436509052, 249713}, 0x123, false, {0xDE, 0xAD, 0xBE, 0xEF})},
    {"(1.000001) vcan0 1ABCDEF0#11 R", Frame({1, 1}, 0x1ABCDEF0, true, {0x11})},
    {"(1.000001) vcan0 123#11 T", Frame({1, 1}, 0x123, false, {0x11})},
    {"(2.000000) can0 123#r", Remote({2, 0}, 0x123, false, 0)},
    {"(2.123456789) can0 123#R3", Remote({2, 123456}, 0x123, false, 3)},
    {"(3.0) can0 123#1122334455667788_9", Frame({3, 0}, 0x123, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
    {"(4.000000) can0 7ff#\r", Frame({4, 0}, 0x7FF, false, {})},
    {"  (5.000000)   can0   123#01  ", Frame({5, 0}, 0x123, false, {0x01})},
    {"(6.000000) can0 123#11.", Frame({6, 0}, 0x123, false, {0x11})},
    {"(6.000001) can0 123#11.22.", Frame({6, 1}, 0x123, false, {0x11, 0x22})},
    {"(6.000002) vcan0 1ABCDEF0#11. R", Frame({6, 2}, 0x1ABCDEF0, true, {0x11})},
    {"(6.000003) can0 123#11.22.33.44.55.66.77.88._9",
     Frame({6, 3}, 0x123, false, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88})},
    {"(7.000000) abcdefghijklmno 123#01", Frame({7, 0}, 0x123, false, {0x01})},
    {"(7.000001) c-a.n_0@x!~ 123#01", Frame({7, 1}, 0x123, false, {0x01})},
};

class CandumpReadOnly : public ::testing::TestWithParam<ReadOnly> {};

TEST_P(CandumpReadOnly, ReadsTheFrame) {
    LogFrame read;
    std::string error;
    ASSERT_EQ(ParseCandumpLine(GetParam().line, &read, nullptr, &error), LineKind::kFrame) << error;
    // Comparing whole frames also catches a flag set by mistake, such as a direction R read as a
    // remote frame.
    EXPECT_TRUE(read == GetParam().frame) << GetParam().line;
}

INSTANTIATE_TEST_SUITE_P(Rows, CandumpReadOnly, ::testing::ValuesIn(kReadOnly));

// The reason is a part of the message. Empty lines have none, and searching for an empty string
// succeeds on whatever text is there.
struct Damaged {
    const char* line;
    LineKind kind;
    const char* reason;
};

// Many rows stand just beyond a limit that accepted rows reach: ten fraction digits against nine,
// id 800 against 7FF, two dots against one. FD data of 9 or 13 bytes is refused because CAN FD has
// no such lengths. Error frames need exactly 8 data bytes and can be neither remote nor FD. The
// interface rows contain control characters or bytes above 7F, which must not pass into a name
// that may reach a terminal.
const Damaged kDamaged[] = {
    {"", LineKind::kEmpty, ""},
    {"   \r", LineKind::kEmpty, ""},
    {"(1.000000) can0 123##", LineKind::kBad, "flags digit 0 to 7"},
    {"(1.000000) can0 123##8AA", LineKind::kBad, "flags digit 0 to 7"},
    {"(1.000000) can0 123##GAA", LineKind::kBad, "flags digit 0 to 7"},
    {"(1.000000) can0 123##1A", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123##1112233445566778899", LineKind::kBad, "not 9"},
    {"(1.000000) can0 123##1" "11223344556677889900AABB" "CC", LineKind::kBad, "not 13"},
    {"(1.000000) can0 123##1112233_9", LineKind::kBad, "no '_' length code"},
    {"(1.000000) can0 20000004##10000000000000000", LineKind::kBad, "error frame cannot be a CAN FD frame"},
    {"(1.000000) can0 123###1", LineKind::kBad, "flags digit"},
    {"can0 123#11", LineKind::kBad, "does not begin with '('"},
    {"(1) can0 123#11", LineKind::kBad, "SECONDS.MICROSECONDS"},
    {"(1.) can0 123#11", LineKind::kBad, "SECONDS.MICROSECONDS"},
    {"(x.000000) can0 123#11", LineKind::kBad, "SECONDS.MICROSECONDS"},
    {"(1.0000000000) can0 123#11", LineKind::kBad, "too many digits"},
    {"(1234567890123456789.0) can0 123#11", LineKind::kBad, "too many digits"},
    {"(1.000000)can0 123#11", LineKind::kBad, "missing blank"},
    {"(1.000000) can0", LineKind::kBad, "missing interface or frame"},
    {"(1.000000) can0 12311", LineKind::kBad, "missing '#'"},
    {"(1.000000) can0 12#11", LineKind::kBad, "3 hex digits"},
    {"(1.000000) can0 800#11", LineKind::kBad, "must not exceed 7FF"},
    {"(1.000000) can0 G23#11", LineKind::kBad, "not hexadecimal"},
    {"(1.000000) can0 80000123#11", LineKind::kBad, "must not exceed 1FFFFFFF"},
    {"(1.000000) can0 123#1", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123#1G", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123#11..22", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123#112233445566778899", LineKind::kBad, "at most 8 data bytes"},
    {"(1.000000) can0 123#R9", LineKind::kBad, "length digit 0 to 8"},
    {"(1.000000) can0 123#R12", LineKind::kBad, "length digit 0 to 8"},
    {"(1.000000) can0 123#11_9", LineKind::kBad, "'_' must follow 8 data bytes"},
    {"(1.000000) can0 20000004#0011", LineKind::kBad, "error frame carries 8 data bytes"},
    {"(1.000000) can0 20000004#R", LineKind::kBad, "cannot be a remote frame"},
    {"(1.000000) can0 123#11 X", LineKind::kBad, "unexpected text"},
    {"(1.000000) can0 123#11 R extra", LineKind::kBad, "unexpected text"},
    {"(1.000000) can0 123#.", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123#.11", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can0 123#11..", LineKind::kBad, "pairs of hex digits"},
    {"(1.000000) can\x1b[2J0 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) \x1b]0;title\x07 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) can\x01 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) can\x7f 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) caf\xc3\xa9 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) can\x9b 123#11", LineKind::kBad, "not a device name"},
    {"(1.000000) can\x1b 123##1112233", LineKind::kBad, "not a device name"},
};

class CandumpDamaged : public ::testing::TestWithParam<Damaged> {};

TEST_P(CandumpDamaged, IsRecognisedWithItsReason) {
    const Damaged& row = GetParam();
    LogFrame read;
    // A marker that no row's line contains. If it is still there afterwards, the parser did not
    // store an id before it found the damage.
    read.id = 0x55;
    std::string error;
    ASSERT_EQ(ParseCandumpLine(row.line, &read, nullptr, &error), row.kind) << row.line;
    EXPECT_NE(error.find(row.reason), std::string::npos) << row.line << ": " << error;
    EXPECT_EQ(read.id, 0x55u) << "the frame is left alone: " << row.line;
}

INSTANTIATE_TEST_SUITE_P(Rows, CandumpDamaged, ::testing::ValuesIn(kDamaged));

// A return value of 0 means that no line was made. The interface must be a single printable word,
// because a blank would shift the fields when the line is read back.
TEST(CandumpFormat, RefusesWhatCannotBeALine) {
    char line[qbx::log::candump::kMaxWrittenLine];
    LogFrame frame = Frame({1, 0}, 0x123, false, {1});
    EXPECT_EQ(FormatCandumpLine(frame, "", line, sizeof line), 0u);
    EXPECT_EQ(FormatCandumpLine(frame, "can 0", line, sizeof line), 0u);
    // The line "(0000000001.000000) can0 123#01" and its newline need 32 characters, so a buffer
    // of 20 is too small.
    EXPECT_EQ(FormatCandumpLine(frame, "can0", line, 20), 0u);
    EXPECT_EQ(FormatCandumpLine(frame, "can\x1b", line, sizeof line), 0u);
    EXPECT_EQ(FormatCandumpLine(frame, std::string(qbx::log::candump::kMaxInterface + 1, 'i'), line, sizeof line), 0u);
    // InterfaceName makes a usable field out of a device name instead of refusing it. Blanks,
    // control characters and bytes outside ASCII each become an underscore, so the two bytes of
    // one accented letter give two. An empty name becomes "-", as the field must not be missing,
    // and a long one is cut to kMaxInterface.
    EXPECT_EQ(qbx::log::InterfaceName("dpm 0:1\t"), "dpm_0:1_");
    EXPECT_EQ(qbx::log::InterfaceName("a/b\x1b[1m\xc3\xa9"), "a/b_[1m__");
    EXPECT_EQ(qbx::log::InterfaceName(""), "-");
    EXPECT_EQ(qbx::log::InterfaceName(std::string(100, 'x')).size(), qbx::log::candump::kMaxInterface);
}

// The longest line fits exactly in kMaxWrittenLine.
TEST(CandumpFormat, TheLongestLineFits) {
    // INT64_MAX has 19 digits, the most that the seconds can take, and the id and interface are at
    // their longest as well.
    LogFrame frame = Frame({INT64_MAX, 999999}, 0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, 8});
    std::string interface(qbx::log::candump::kMaxInterface, 'i');
    char line[qbx::log::candump::kMaxWrittenLine];
    // The constant is sized for an FD frame. A classical frame has 56 data bytes fewer, at two
    // digits each, and lacks the second # and the flags digit, which makes 2 * 56 + 2 characters
    // less.
    EXPECT_EQ(FormatCandumpLine(frame, interface, line, sizeof line), sizeof line - 2 * 56 - 2);
    const LogFrame fd = Fd({INT64_MAX, 999999}, 0x1FFFFFFF, true, true, true, Counting(64));
    EXPECT_EQ(FormatCandumpLine(fd, interface, line, sizeof line), sizeof line);
}

// 65 bytes: the reader refuses the line, and nothing is written past the frame.
TEST(CandumpFd, MoreThanSixtyFourBytesAreRefused) {
    LogFrame read;
    read.id = 0x55;
    std::string error;
    // The 1 is the flags digit, so exactly 65 bytes follow, one above the limit.
    const std::string line = "(1.000000) can0 123##1" + CountingHex(65);
    EXPECT_EQ(ParseCandumpLine(line, &read, nullptr, &error), LineKind::kBad);
    EXPECT_NE(error.find("at most 64 data bytes"), std::string::npos) << error;
    EXPECT_EQ(read.id, 0x55u);
}

// Gives each test a temporary file of its own that is open for writing and reading and disappears
// when it is closed.
class CandumpFile : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = std::tmpfile();
        ASSERT_NE(file_, nullptr);
    }
    void TearDown() override {
        // TearDown runs even after a failed SetUp, when there is no file to close.
        if (file_) std::fclose(file_);
    }
    void Put(const std::string& text) {
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file_), text.size());
        // C requires a repositioning between writing and reading on the same stream; this one also
        // puts the reader at the first line.
        std::rewind(file_);
    }
    // Collects what the reader returns, damaged lines included. A writer must have been flushed
    // before, or its last lines are missing here.
    std::vector<LogEntry> ReadAll() {
        std::rewind(file_);
        CandumpLogReader reader(file_);
        std::vector<LogEntry> entries;
        LogEntry entry;
        while (reader.Next(&entry)) entries.push_back(entry);
        // Next also returns false after a read error, so this tells a broken read from the end of
        // the file.
        EXPECT_FALSE(reader.ReadFailed());
        return entries;
    }

    // Writer and reader use this stream while the fixture keeps it; TearDown closes it.
    std::FILE* file_ = nullptr;
};

// Many frames through the buffer (more than one buffer's worth), times across
// second boundaries, every kind of frame: all fields come back.
TEST_F(CandumpFile, WriterToReaderKeepsEveryField) {
    std::vector<LogFrame> frames;
    const uint32_t micros[] = {0, 499999, 999999};   // the last then the first of the next second
    for (uint32_t i = 0; i < 5000; ++i) {
        // Three frames share a second: number 2 is at .999999 of the first and number 3 at .000000
        // of the next.
        LogTime time{1700000000 + i / 3, micros[i % 3]};
        // The four kinds take turns, so neighbouring lines differ in length and form. The
        // multiplier spreads the extended ids beyond the standard range; the largest product, 4999
        // * 7919, still fits into 32 bits.
        switch (i % 4) {
            case 0: frames.push_back(Frame(time, i & 0x7FF, false, {uint8_t(i), uint8_t(i >> 8)})); break;
            case 1: frames.push_back(Frame(time, i * 7919 & 0x1FFFFFFF, true, {1, 2, 3, 4, 5, 6, 7, uint8_t(i)})); break;
            // Within this case i % 8 is 2 or 6, so extended and standard remote frames alternate,
            // and i % 9 runs through the lengths 0 to 8.
            case 2: frames.push_back(Remote(time, i & 0x7FF, i % 8 == 2, uint8_t(i % 9))); break;
            default: frames.push_back(ErrorFrame(time, 0x004, {0, uint8_t(i), 0, 0, 0, 0, 0, 0})); break;
        }
    }
    CandumpLogWriter writer(file_, "demo0");
    for (const LogFrame& frame : frames) ASSERT_TRUE(writer.Write(frame));
    // Lines still in the writer's buffer reach the file with this call, so it has to come before
    // reading.
    ASSERT_TRUE(writer.Flush());
    EXPECT_EQ(writer.LinesWritten(), frames.size());
    std::vector<LogEntry> entries = ReadAll();
    ASSERT_EQ(entries.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(entries[i].kind, LineKind::kFrame) << i << ": " << entries[i].error;
        EXPECT_TRUE(entries[i].frame == frames[i]) << i;
        EXPECT_EQ(entries[i].interface, "demo0");
        // Line numbers start at 1.
        EXPECT_EQ(entries[i].line, i + 1);
    }
}

// A log of several devices: each record carries the interface it is written
// for; a field that is no interface name is refused, not written.
TEST_F(CandumpFile, RecordsOfSeveralInterfaces) {
    CandumpLogWriter writer(file_, "demo0");
    const LogFrame frame = Frame({1, 0}, 0x123, false, {0x11});
    EXPECT_TRUE(writer.Write(frame));
    // The name given here applies to this one record; the writer's own name is used by Write.
    EXPECT_TRUE(writer.WriteFrom(frame, "mpcan_vcan1"));
    EXPECT_FALSE(writer.WriteFrom(frame, "two words"));
    EXPECT_FALSE(writer.WriteFrom(frame, ""));
    ASSERT_TRUE(writer.Flush());
    std::vector<LogEntry> entries = ReadAll();
    // Two entries for four calls show that the refused records left nothing in the file, not even
    // a partial line.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].interface, "demo0");
    EXPECT_EQ(entries[1].interface, "mpcan_vcan1");
    EXPECT_TRUE(entries[1].frame == frame);
}

// Damaged lines are reported with their line numbers; the lines around them
// still come through, and the last line needs no newline.
TEST_F(CandumpFile, DamagedLinesAreReportedAndSkipped) {
    Put("(1.000000) can0 123#11\n"
        "garbage\n"
        "\n"
        "(2.000000) can0 123##1AA\n"
        "(3.000000) can0 12#11\n"
        + std::string(5000, 'x') + "\n"
        "(4.000000) can1 7FF#R2");
    std::vector<LogEntry> entries = ReadAll();
    ASSERT_EQ(entries.size(), 6u);
    const struct {
        LineKind kind;
        size_t line;
    } expected[] = {{LineKind::kFrame, 1}, {LineKind::kBad, 2}, {LineKind::kFrame, 4},
                    {LineKind::kBad, 5},   {LineKind::kBad, 6}, {LineKind::kFrame, 7}};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].kind, expected[i].kind) << i;
        EXPECT_EQ(entries[i].line, expected[i].line) << i;
    }
    // Entry 4 is the line of 5000 characters, and its message names the limit.
    EXPECT_NE(entries[4].error.find("longer than 4096"), std::string::npos) << entries[4].error;
    EXPECT_TRUE(entries[5].frame == Remote({4, 0}, 0x7FF, false, 2));
    EXPECT_EQ(entries[5].interface, "can1");
}

// A last line above 4096 characters without a newline is reported as well,
// not dropped with the end of the file.
TEST_F(CandumpFile, LongLastLineWithoutNewlineIsReported) {
    // Without a newline, the end of the file is what ends the overlong line, a different path from
    // the overlong line in the middle of a file.
    Put("(1.000000) can0 123#11\n" + std::string(5000, 'x'));
    std::vector<LogEntry> entries = ReadAll();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, LineKind::kFrame);
    EXPECT_EQ(entries[1].kind, LineKind::kBad);
    EXPECT_EQ(entries[1].line, 2u);
    EXPECT_NE(entries[1].error.find("longer than 4096"), std::string::npos) << entries[1].error;
}

}  // namespace
