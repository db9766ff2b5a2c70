// The cansend frame syntax: valid frames with their fields, invalid ones with
// their reasons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../tools/frame_syntax.h"

namespace {

using qbx::tool::CanFrame;
using qbx::tool::ParseFrame;

// There is no field for the length: the size of `data` is the expected `len`, for remote frames
// too.
struct ValidRow {
    const char* text;
    uint32_t id;
    bool ext;
    bool rtr;
    std::vector<uint8_t> data;   // for a remote frame: len zero bytes
};

// The number of id digits selects the format, so "123" is standard and "00000123" extended with
// the same id. Dots between bytes are optional one by one, as in "11.2233", and "R" and "R0" both
// mean length 0.
const ValidRow kValidRows[] = {
    {"123#DEADBEEF", 0x123, false, false, {0xDE, 0xAD, 0xBE, 0xEF}},
    {"5AA#", 0x5AA, false, false, {}},
    {"000#00", 0x000, false, false, {0x00}},
    {"7FF#0102030405060708", 0x7FF, false, false, {1, 2, 3, 4, 5, 6, 7, 8}},
    {"7a1#11.22.33", 0x7A1, false, false, {0x11, 0x22, 0x33}},
    {"123#11.2233", 0x123, false, false, {0x11, 0x22, 0x33}},
    {"1F334455#1122", 0x1F334455, true, false, {0x11, 0x22}},
    {"1234ABCD#", 0x1234ABCD, true, false, {}},
    {"00000123#ff", 0x123, true, false, {0xFF}},
    {"1FFFFFFF#a5.5A", 0x1FFFFFFF, true, false, {0xA5, 0x5A}},
    {"123#R", 0x123, false, true, {}},
    {"123#R0", 0x123, false, true, {}},
    {"00000123#R4", 0x123, true, true, {0, 0, 0, 0}},
    {"7FF#R8", 0x7FF, false, true, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"123#r", 0x123, false, true, {}},
    {"1ABCDEF0#r3", 0x1ABCDEF0, true, true, {0, 0, 0}},
};

class ValidFrame : public ::testing::TestWithParam<ValidRow> {};

TEST_P(ValidFrame, GivesItsFields) {
    const ValidRow& row = GetParam();
    CanFrame frame;
    std::string error;
    ASSERT_TRUE(ParseFrame(row.text, &frame, &error)) << error;
    EXPECT_EQ(frame.id, row.id);
    EXPECT_EQ(frame.ext, row.ext);
    EXPECT_EQ(frame.rtr, row.rtr);
    ASSERT_EQ(frame.dlc, row.data.size());
    EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + frame.dlc), row.data);
    for (size_t i = frame.dlc; i < sizeof frame.data; ++i) EXPECT_EQ(frame.data[i], 0) << i;
}

INSTANTIATE_TEST_SUITE_P(Rows, ValidFrame, ::testing::ValuesIn(kValidRows));

struct InvalidRow {
    const char* text;
    const char* reason;   // a part of the message
};

const InvalidRow kInvalidRows[] = {
    {"", "missing '#'"},
    {"123", "missing '#'"},
    {"#11", "3 hex digits (standard) or 8 (extended)"},
    {"12#11", "3 hex digits (standard) or 8 (extended)"},
    {"1234#11", "3 hex digits (standard) or 8 (extended)"},
    {"123456789#", "3 hex digits (standard) or 8 (extended)"},
    {"12G#11", "not hexadecimal"},
    {" 12#11", "not hexadecimal"},
    {"800#", "must not exceed 7FF"},
    {"FFF#11", "must not exceed 7FF"},
    {"20000000#", "must not exceed 1FFFFFFF"},
    {"123#1", "whole bytes"},
    {"123#123", "whole bytes"},
    {"123#1.2", "whole bytes"},
    {"123#112233445566778899", "at most 8 data bytes"},
    {"123#11.22.33.44.55.66.77.88.99", "at most 8 data bytes"},
    {"123#.11", "between two data bytes"},
    {"123#11.", "between two data bytes"},
    {"123#11..22", "between two data bytes"},
    {"123#11 22", "unexpected character ' '"},
    {"123#1G", "unexpected character 'G'"},
    {"123#0x11", "unexpected character 'x'"},
    {"123#11#22", "unexpected character '#'"},
    {"123#R9", "length digit 0 to 8"},
    {"123#R10", "length digit 0 to 8"},
    {"123#R4x", "length digit 0 to 8"},
    {"123#RR", "length digit 0 to 8"},
    // CAN FD.
    {"123##", "flags digit 0 to 7"},
    {"123##8AA", "flags digit 0 to 7"},
    {"123##x", "flags digit 0 to 7"},
    {"123##1A", "whole bytes"},
    {"123##1112233445566778899", "not 9"},
    {"123##111.22.33.44.55.66.77.88.99.AA", "not 10"},
    {"800##1", "must not exceed 7FF"},
    {"123###1", "flags digit"},
    {"123##1R", "unexpected character 'R'"},
};

// FD data bytes 0x00, 0x11, ... (i * 0x11) as hex digits.
std::string FdData(size_t len) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t byte = static_cast<uint8_t>(i * 0x11);
        text += std::string{kHex[byte >> 4], kHex[byte & 0xF]};
    }
    return text;
}

TEST(FdFrame, GivesItsFieldsForEveryFdLength) {
    const struct {
        const char* prefix;
        uint32_t id;
        bool ext, brs, esi;
    } forms[] = {{"123##0", 0x123, false, false, false},
                 {"123##1", 0x123, false, true, false},
                 {"1F334455##2", 0x1F334455, true, false, true},
                 {"7ff##3", 0x7FF, false, true, true},
                 {"123##4", 0x123, false, false, false}};   // FDF, as newer kernels set it: dropped
    for (const auto& form : forms) {
        for (unsigned len : qbx::kCanFdLengths) {
            const std::string text = form.prefix + FdData(len);
            CanFrame frame;
            std::string error;
            ASSERT_TRUE(ParseFrame(text.c_str(), &frame, &error)) << text << ": " << error;
            EXPECT_TRUE(frame.fd);
            EXPECT_FALSE(frame.rtr);
            EXPECT_EQ(frame.id, form.id);
            EXPECT_EQ(frame.ext, form.ext);
            EXPECT_EQ(frame.brs, form.brs);
            EXPECT_EQ(frame.esi, form.esi);
            ASSERT_EQ(frame.WireLength(), len) << text;
            for (size_t i = 0; i < len; ++i) EXPECT_EQ(frame.data[i], static_cast<uint8_t>(i * 0x11)) << text;
        }
    }
}

TEST(FdFrame, LengthsThatAreNoFdLengthAreRefused) {
    for (unsigned len = 9; len <= 65; ++len) {
        if (qbx::IsCanFdLength(len)) continue;
        const std::string text = "123##1" + FdData(len);
        CanFrame frame;
        std::string error;
        EXPECT_FALSE(ParseFrame(text.c_str(), &frame, &error)) << len;
        EXPECT_NE(error.find(len > 64 ? "at most 64" : "0 to 8, 12, 16, 20, 24, 32, 48 or 64"), std::string::npos)
            << len << ": " << error;
    }
}

class InvalidFrame : public ::testing::TestWithParam<InvalidRow> {};

TEST_P(InvalidFrame, IsRejectedWithItsReason) {
    const InvalidRow& row = GetParam();
    CanFrame frame;
    std::string error;
    EXPECT_FALSE(ParseFrame(row.text, &frame, &error));
    EXPECT_NE(error.find(row.reason), std::string::npos) << "'" << row.text << "': " << error;
}

INSTANTIATE_TEST_SUITE_P(Rows, InvalidFrame, ::testing::ValuesIn(kInvalidRows));

TEST(FrameSyntax, NullTextIsRejected) {
    CanFrame frame;
    std::string error;
    EXPECT_FALSE(ParseFrame(nullptr, &frame, &error));
    EXPECT_FALSE(error.empty());
}

TEST(FrameSyntax, ParsingResetsAnEarlierFrame) {
    CanFrame frame;
    ASSERT_TRUE(ParseFrame("1234ABCD#R8", &frame, nullptr));
    ASSERT_TRUE(ParseFrame("001#AA", &frame, nullptr));
    EXPECT_FALSE(frame.ext);
    EXPECT_FALSE(frame.rtr);
    EXPECT_EQ(frame.dlc, 1);
    EXPECT_EQ(frame.data[1], 0);
}

}  // namespace
