// The value parsers of the qbx options: numbers, ranges, columns, formats and
// seconds, each as a table of accepted and refused texts.
#include <gtest/gtest.h>

#include "../../tools/option_values.h"

namespace {

using namespace qbx::tool;

// One text with the largest value the parser may accept, itself included. The value counts only
// for accepted rows.
struct NumberRow {
    const char* text;
    uint32_t max;
    bool accepted;
    uint32_t value;
};

// The limit is inclusive: 4294967295 passes against 0xFFFFFFFF. One more must be refused, since in
// 32 bits it would wrap to 0 and look like a valid number. Signs, spaces on either side and
// trailing characters are refused too, so the whole text has to be a number.
const NumberRow kNumberRows[] = {
    {"500", 1000, true, 500},
    {"0", 1000, true, 0},
    {"0x1C", 0xFFFF, true, 0x1C},
    {"0X7ff", 0xFFFF, true, 0x7FF},
    {"007", 10, true, 7},
    {"4294967295", 0xFFFFFFFF, true, 0xFFFFFFFF},
    {"4294967296", 0xFFFFFFFF, false, 0},
    {"99999999999999999999999", 0xFFFFFFFF, false, 0},
    {"1001", 1000, false, 0},
    {"0x10000", 0xFFFF, false, 0},
    {"", 10, false, 0},
    {"0x", 10, false, 0},
    {"-1", 10, false, 0},
    {"+1", 10, false, 0},
    {" 1", 10, false, 0},
    {"1 ", 10, false, 0},
    {"1A", 100, false, 0},
    {"0x1G", 100, false, 0},
};

TEST(OptionValues, Numbers) {
    for (const NumberRow& row : kNumberRows) {
        // A start value that is in no row shows whether a refused text leaves the output alone, so
        // that a caller's default survives.
        uint32_t value = 12345;
        EXPECT_EQ(ParseNumber(row.text, row.max, &value), row.accepted) << "'" << row.text << "'";
        EXPECT_EQ(value, row.accepted ? row.value : 12345u) << "'" << row.text << "'";
    }
}

struct RangeRow {
    const char* text;
    bool accepted;
    uint32_t lower;
    uint32_t upper;
};

// Without 0x a bound is decimal, so 16-32 means 16 to 32 here, while the hex table below reads the
// same text as 0x16 to 0x32. Equal bounds are a valid range of one value, reversed bounds are
// refused, and the limit of 0x800 is itself allowed.
const RangeRow kRangeRows[] = {
    {"0x100-0x200", true, 0x100, 0x200},
    {"16-32", true, 16, 32},
    {"5-5", true, 5, 5},
    {"0-0x800", true, 0, 0x800},
    {"0-0x801", false, 0, 0},
    {"0x200-0x100", false, 0, 0},
    {"100", false, 0, 0},
    {"-100", false, 0, 0},
    {"100-", false, 0, 0},
    {"1-2-3", false, 0, 0},
    {"a-b", false, 0, 0},
};

TEST(OptionValues, Ranges) {
    for (const RangeRow& row : kRangeRows) {
        // The two start values differ from each other and from the bounds of the accepted rows, so
        // an accepted text must really write both.
        uint32_t lower = 7, upper = 9;
        EXPECT_EQ(ParseRange(row.text, 0x800, &lower, &upper), row.accepted) << row.text;
        if (!row.accepted) {
            EXPECT_EQ(lower, 7u) << row.text;
            continue;
        }
        EXPECT_EQ(lower, row.lower) << row.text;
        EXPECT_EQ(upper, row.upper) << row.text;
    }
}

// Identifier ranges are hex, with or without 0x.
const RangeRow kHexRangeRows[] = {
    {"0x100-0x200", true, 0x100, 0x200},
    {"100-1ff", true, 0x100, 0x1FF},
    {"0X7F-7FF", true, 0x7F, 0x7FF},
    {"16-32", true, 0x16, 0x32},
    {"0-800", true, 0, 0x800},
    {"0-801", false, 0, 0},
    {"200-100", false, 0, 0},
    {"0x-100", false, 0, 0},
    {"100", false, 0, 0},
    {"-100", false, 0, 0},
    {"100-", false, 0, 0},
    {"1-2-3", false, 0, 0},
    {"g-h", false, 0, 0},
};

TEST(OptionValues, HexRanges) {
    for (const RangeRow& row : kHexRangeRows) {
        uint32_t lower = 7, upper = 9;
        // Takes the same limit as the test above, but 0-800 reaches it here without a prefix
        // because the digits are hex.
        EXPECT_EQ(ParseHexRange(row.text, 0x800, &lower, &upper), row.accepted) << row.text;
        EXPECT_EQ(lower, row.accepted ? row.lower : 7u) << row.text;
        EXPECT_EQ(upper, row.accepted ? row.upper : 9u) << row.text;
    }
}

struct ColumnsRow {
    const char* text;
    bool accepted;
    unsigned short flags;
};

// The flags combine by OR, so order and repeats do not matter: dir, time, rtr and ext give 0x01 +
// 0x02 + 0x10 + 0x20 = 0x33. abstime is 0x06 because it includes the time bit. none stands only by
// itself, and an empty item between or beside commas is refused.
const ColumnsRow kColumnsRows[] = {
    {"dir,time,rtr,ext", true, 0x33},
    {"dir", true, 0x01},
    {"time", true, 0x02},
    {"abstime", true, 0x06},
    {"num", true, 0x08},
    {"rtr", true, 0x10},
    {"ext", true, 0x20},
    {"ext,dir,dir", true, 0x21},
    {"dir,num,abstime,rtr,ext", true, 0x3F},
    {"none", true, 0x00},
    {"", false, 0},
    {"dir,", false, 0},
    {",dir", false, 0},
    {"dir,,ext", false, 0},
    {"Dir", false, 0},
    {"dir ext", false, 0},
    {"none,dir", false, 0},
};

TEST(OptionValues, Columns) {
    for (const ColumnsRow& row : kColumnsRows) {
        // This bit belongs to no column. It must vanish on success, which shows that the parser
        // overwrites rather than adds to the old flags, and must stay on refusal.
        unsigned short flags = 0x4000;
        EXPECT_EQ(ParseColumns(row.text, &flags), row.accepted) << "'" << row.text << "'";
        EXPECT_EQ(flags, row.accepted ? row.flags : 0x4000) << "'" << row.text << "'";
    }
}

TEST(OptionValues, DataFormats) {
    // Refusal is marked by -1 because 0 is a real format, dec.
    const struct {
        const char* text;
        int format;   // -1: refused
    } rows[] = {{"hex", 2}, {"dec", 0}, {"bin", 3}, {"char", 4}, {"HEX", -1}, {"oct", -1}, {"", -1}};
    for (const auto& row : rows) {
        unsigned char format = 99;
        EXPECT_EQ(ParseDataFormat(row.text, &format), row.format >= 0) << row.text;
        EXPECT_EQ(format, row.format >= 0 ? row.format : 99) << row.text;
    }
}

TEST(OptionValues, Seconds) {
    // Zero can mark refusal here because a zero time is itself refused. The exponent form is
    // refused even though 1e1 would be 10 and within the limit, and so are nan and inf, which
    // general number parsers often accept.
    const struct {
        const char* text;
        double seconds;   // 0: refused
    } rows[] = {{"1.5", 1.5}, {"10", 10}, {".25", 0.25}, {"0.001", 0.001}, {"100", 100},
                {"0", 0},     {"0.0", 0},  {"-1", 0},    {"101", 0},      {"1e1", 0},
                {"nan", 0},   {"inf", 0},  {"1.5s", 0},  {"", 0},         {".", 0},
                {"1..5", 0}};
    for (const auto& row : rows) {
        double seconds = -7;
        EXPECT_EQ(ParseSeconds(row.text, 100, &seconds), row.seconds > 0) << row.text;
        // The comparison is exact, so the parser must give the same double as the compiler does
        // for the literal.
        EXPECT_EQ(seconds, row.seconds > 0 ? row.seconds : -7) << row.text;
    }
}

}  // namespace
