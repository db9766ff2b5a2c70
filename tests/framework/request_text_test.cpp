// Text lines of frames, error reports and the other requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qbxl2/requests.h>

namespace {

using Bytes = std::vector<uint8_t>;

// 15 March 2004, 14:05:09, 123 ms, 456 us.
void Stamp(CRequest& r)
{
    // The month counts from 1 and the year is the full one. The absolute time column prints these
    // values as 15.03.2004 14:05:09:123:456, so a change here breaks each expected line that has a
    // time column.
    r.year = 2004;
    r.month = 3;
    r.day = 15;
    r.hour = 14;
    r.minute = 5;
    r.second = 9;
    r.millisecond = 123;
    r.microsecond = 456;
}

// ---- frame lines -------------------------------------------------------------

struct FrameRow {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // 1 prints Rx and 2 prints Tx; the rows with 0 and 3 both expect Intern, with no Std or Ext
    // before it.
    uint8_t direction;
    uint32_t id;
    // Ext is printed in the first column only when ext is exactly 1; the flag columns print both
    // values as they are, so ext 2 gives StdRx and a 2.
    uint8_t ext, rtr;
    uint16_t number;
    Bytes data;
    // Column bits as the rows show them: 0x01 direction, 0x02 time, 0x04 absolute instead of
    // relative time (no effect without 0x02), 0x08 number, 0x10 rtr, 0x20 ext. Identifier, length
    // and data are printed whatever the bits say.
    unsigned short flags;
    // 2 is hexadecimal, 3 binary and 4 characters; the other values used here (0, 1, 10) give
    // decimal padded to three digits.
    unsigned char dataFormat;
    const char* expected;
};

// Builds the request field by field, so a row can hold values such as direction 3 or ext 2. The
// copy into dataArea has no bounds check: a row may carry at most 256 bytes.
CCANRequest MakeFrame(const FrameRow& row)
{
    CCANRequest frame;
    Stamp(frame);
    frame.direction = row.direction;
    frame.id = row.id;
    frame.ext = row.ext;
    frame.rtr = row.rtr;
    frame.number = row.number;
    frame.len = uint16_t(row.data.size());
    std::copy(row.data.begin(), row.data.end(), frame.dataArea);
    return frame;
}

class FrameLine : public ::testing::TestWithParam<FrameRow> {};

TEST_P(FrameLine, Renders)
{
    CCANRequest frame = MakeFrame(GetParam());
    char* text = frame.ToString(GetParam().flags, GetParam().dataFormat);
    // The returned pointer is the request's own buffer, so the text lives as long as the request
    // and nobody frees it.
    EXPECT_EQ(text, frame.text);
    EXPECT_STREQ(text, GetParam().expected);
}

// Has to stand before kFrameRows: objects of one source file are initialized in the order of their
// definition, and the table copies this vector.
const Bytes k3Bytes = {0x01, 0x02, 0xFF};

// The columns run direction, number, time, identifier, rtr, ext, length, data. Each ends in one
// space, also the last, and three more spaces stand before the identifier: with flags 0 and
// hexadecimal data, identifier 291 with three bytes is three spaces and then "291 3 01 02 FF ".
const FrameRow kFrameRows[] = {
    // The worked examples.
    {"RxHexAllColumns", 1, 291, 0, 0, 0, k3Bytes, 0x3F, 2,
     "StdRx 000 15.03.2004 14:05:09:123:456    291 0 0 3 01 02 FF "},
    {"NoColumnsDecimal", 1, 291, 0, 0, 0, k3Bytes, 0, 10, "   291 3 001 002 255 "},
    {"TxExtendedChars", 2, 419364880, 1, 0, 0, {0x41, 0x62, 0x07}, 0x03, 4,
     "ExtTx        9:123:456    419364880 3 A b . "},
    {"InternRemote", 0, 1792, 0, 1, 0, {}, 0x31, 0, "Intern   1792 1 0 0 "},
    {"RxBinary", 1, 5, 0, 0, 0, {0xA5}, 0x09, 3, "StdRx 000    5 1 10100101 "},
    // Flag bits above 0x20 change nothing.
    {"HighFlagsAllColumns", 1, 291, 0, 0, 0, k3Bytes, 0xFFFF, 2,
     "StdRx 000 15.03.2004 14:05:09:123:456    291 0 0 3 01 02 FF "},
    {"HighFlagsOnly", 1, 291, 0, 0, 0, k3Bytes, 0xFFC0, 10, "   291 3 001 002 255 "},
    // Columns one at a time.
    {"LengthZero", 0, 1792, 0, 0, 0, {}, 0, 0, "   1792 0 "},
    {"InternNumber", 0, 1, 0, 0, 7, {}, 0x09, 0, "Intern007    1 0 "},
    {"NumberWide", 0, 1, 0, 0, 65535, {}, 0x08, 0, "65535    1 0 "},
    {"ExtRx", 1, 1, 1, 0, 0, {}, 0x01, 0, "ExtRx    1 0 "},
    {"StdTx", 2, 1, 0, 0, 0, {}, 0x01, 0, "StdTx    1 0 "},
    {"ExtOnlyWhenOne", 1, 1, 2, 0, 0, {}, 0x21, 0, "StdRx    1 2 0 "},
    {"OtherDirectionIsIntern", 3, 1, 1, 0, 0, {}, 0x01, 0, "Intern   1 0 "},
    {"RelativeTime", 1, 1, 0, 0, 0, {}, 0x02, 0, "       9:123:456    1 0 "},
    {"AbsoluteNeedsTimeBit", 1, 1, 0, 0, 0, {}, 0x04, 0, "   1 0 "},
    {"RemoteColumn", 0, 5, 0, 1, 0, {}, 0x10, 0, "   5 1 0 "},
    {"ExtendedColumn", 0, 5, 1, 0, 0, {}, 0x20, 0, "   5 1 0 "},
    {"LargestIdentifier", 0, 0xFFFFFFFF, 1, 0, 0, {}, 0, 0, "   4294967295 0 "},
    // Data formats.
    {"HexUpperCase", 0, 1, 0, 0, 0, {0xAB, 0x0C, 0x00}, 0, 2, "   1 3 AB 0C 00 "},
    {"DecimalPadded", 0, 1, 0, 0, 0, {0x07, 0x63, 0x64}, 0, 1, "   1 3 007 099 100 "},
    {"CharEdges", 0, 1, 0, 0, 0, {0x20, 0x7F, 0x80, 0x7E, 0x1F}, 0, 4, "   1 5   . . ~ . "},
    {"BinaryTwo", 0, 1, 0, 0, 0, {0x00, 0xFF}, 0, 3, "   1 2 00000000 11111111 "},
};

INSTANTIATE_TEST_SUITE_P(Rows, FrameLine, ::testing::ValuesIn(kFrameRows),
                         [](const auto& info) { return std::string(info.param.name); });

// For a type without a layout of its own the text is only the code in hexadecimal with at least
// two digits: 5 gives 0x05, 0x1234 stays whole. Flags and data format play no part.
TEST(FrameText, OtherTypeCodes)
{
    const struct {
        uint16_t type;
        const char* expected;
    } rows[] = {{0, "Unknown request 0x00"}, {3, "Unknown request 0x03"},
                {5, "Unknown request 0x05"}, {0x1234, "Unknown request 0x1234"}};
    for (const auto& row : rows) {
        CCANRequest frame(0, 1, 0, 0, nullptr, 0);
        frame.type = row.type;
        EXPECT_STREQ(frame.ToString(0x3F, 2), row.expected);
    }
}

// With type 2 the data area is read as a C string after a fixed heading line; none of the columns
// asked for by 0x3F appears.
TEST(FrameText, FirmwareVersionText)
{
    CCANRequest frame;
    frame.type = 2;
    strcpy(reinterpret_cast<char*>(frame.dataArea), "V2.17 (c) 2004");
    EXPECT_STREQ(frame.ToString(0x3F, 2), "Firmware version:\nV2.17 (c) 2004");
}

TEST(FrameText, FirmwareVersionWithoutTerminatorReadsOnlyTheArea)
{
    CCANRequest frame;
    frame.type = 2;
    // Fills all 256 bytes, so no terminator is left and the reader has to stop at the end of the
    // area by itself.
    memset(frame.dataArea, 'A', sizeof frame.dataArea);
    frame.text[500] = 'X';    // no stale byte may be picked up
    // The heading line has 18 characters, so the text must end at index 274. Comparing whole
    // strings also catches extra characters behind it.
    EXPECT_EQ(std::string(frame.ToString(0, 0)), "Firmware version:\n" + std::string(256, 'A'));
}

// The second line is the shorter one, so it comes out right only if it is written from the start
// of the buffer and terminated anew. A caller who needs the first line must copy it before the
// second call.
TEST(FrameText, SecondCallReplacesTheFirst)
{
    CCANRequest frame = MakeFrame(kFrameRows[0]);
    char* first = frame.ToString(0x3F, 2);
    char* second = frame.ToString(0, 10);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(second, "   291 3 001 002 255 ");
}

// ---- lines longer than the buffer ------------------------------------------

class LongFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame.id = 1;
        frame.len = 256;
        // Each byte equals its index, so a cut line shows at which item it ended: the item 0x6D is
        // byte 109.
        for (size_t i = 0; i < sizeof frame.dataArea; ++i)
            frame.dataArea[i] = uint8_t(i);
        // Sentinel in the buffer that follows the text.
        memset(frame.binText, 'Z', sizeof frame.binText - 1);
        // The terminator lets SentinelIntact read the buffer as a string.
        frame.binText[sizeof frame.binText - 1] = '\0';
    }

    // An overwritten character changes the string and a stray zero shortens it, so both are
    // noticed. This only works for data formats other than binary, because binary rendering uses
    // binText for its digits.
    bool SentinelIntact() const
    {
        return std::string(frame.binText) == std::string(sizeof frame.binText - 1, 'Z');
    }

    CCANRequest frame;
};

// Uncut, the line would have 13 + 256 * 9 = 2317 characters. It must stop at 999 with the
// terminator at index 999, even in the middle of an item.
TEST_F(LongFrame, BinaryIsCutTo999Characters)
{
    const std::string line = frame.ToString(0x08, 3);
    EXPECT_EQ(line.size(), 999u);
    EXPECT_EQ(frame.text[999], '\0');
    EXPECT_EQ(line.substr(0, 31), "000    1 256 00000000 00000001 ");
    // 13 characters, 109 whole items of 9, then the item of 0x6D cut after 5.
    EXPECT_EQ(line.substr(13 + 108 * 9, 9), "01101100 ");
    EXPECT_EQ(line.substr(13 + 109 * 9), "01101");
    // binText holds the last byte that was rendered; nothing ran past text.
    EXPECT_EQ(std::string(frame.binText).size(), 8u);
}

// The data alone would need 256 * 4 = 1024 characters, so this format is cut as well, and here the
// sentinel can show whether the writing stopped in time.
TEST_F(LongFrame, DecimalIsCutWithoutTouchingTheNextBuffer)
{
    const std::string line = frame.ToString(0x3F, 0);
    EXPECT_EQ(line.size(), 999u);
    EXPECT_TRUE(SentinelIntact());
}

TEST_F(LongFrame, HexFits)
{
    const std::string line = frame.ToString(0, 2);
    // Three spaces, "1 ", "256 " and 256 items of three characters make 777, below the limit, so
    // the last byte must still be there.
    EXPECT_EQ(line.size(), 3u + 2 + 4 + 256 * 3);
    EXPECT_EQ(line.substr(line.size() - 6), "FE FF ");
    EXPECT_TRUE(SentinelIntact());
}

// The length column prints the field as it is, while the data stops after the 256 bytes that
// exist: 3 + 2 + 5 + 768 = 778 characters.
TEST_F(LongFrame, LengthBeyondTheAreaShowsOnlyTheArea)
{
    frame.len = 1000;
    const std::string line = frame.ToString(0, 2);
    EXPECT_EQ(line.substr(0, 10), "   1 1000 ");
    EXPECT_EQ(line.size(), 3u + 2 + 5 + 256 * 3);
    EXPECT_EQ(line.substr(line.size() - 6), "FE FF ");
}

TEST_F(LongFrame, OutOfRangeTimeStampStillFits)
{
    frame.len = 0;
    // The smallest int is written as a subtraction because 2147483648 is not an int literal. Time
    // fields are printed without a range check, so such a value takes 11 characters where a day
    // normally takes two.
    frame.day = frame.month = frame.year = frame.hour = -2147483647 - 1;
    frame.minute = frame.second = frame.millisecond = frame.microsecond = 2147483647;
    const std::string line = frame.ToString(0x3F, 0);
    EXPECT_EQ(line, "Intern000 -2147483648.-2147483648.-2147483648 -2147483648:2147483647:"
                    "2147483647:2147483647:2147483647    1 0 0 0 ");
}

// ---- CAN FD frame lines ----------------------------------------------------

struct FdRow {
    const char* name;
    uint8_t brs, esi;
    uint8_t direction;
    uint16_t len;
    unsigned short flags;
    unsigned char dataFormat;
    const char* expected;   // the line up to and including the length column
    const char* lastItem;   // the line's last data item ("" when none)
};

// Data bytes 0x00, 0x11, ... (i * 0x11), id 291.
CCANRequest MakeFdFrame(const FdRow& row)
{
    CCANRequest frame;
    Stamp(frame);
    frame.direction = row.direction;
    frame.id = 291;
    frame.fd = 1;
    frame.brs = row.brs;
    frame.esi = row.esi;
    frame.len = row.len;
    // The product is cut to eight bits: byte 11 is 0xBB, byte 16 is 0x110 and becomes 0x10. The
    // whole area is filled, so bytes shown beyond the 64th would lengthen the line.
    for (size_t i = 0; i < sizeof frame.dataArea; ++i)
        frame.dataArea[i] = uint8_t(i * 0x11);
    return frame;
}

// Characters one data item takes, its trailing space included: "FF " is 3, eight binary digits 9,
// one character 2, three decimal digits 4.
size_t ItemWidth(unsigned char dataFormat)
{
    switch (dataFormat) {
    case 2: return 3;
    case 3: return 9;
    case 4: return 2;
    default: return 4;
    }
}

class FdFrameLine : public ::testing::TestWithParam<FdRow> {};

// The start, the total length and the last item are checked instead of the whole line. For 12
// bytes in hexadecimal, 36 characters must follow the head and the line must end in "BB ".
TEST_P(FdFrameLine, RendersMarksAndEveryByte)
{
    const FdRow& row = GetParam();
    CCANRequest frame = MakeFdFrame(row);
    const std::string line = frame.ToString(row.flags, row.dataFormat);
    const std::string head = row.expected;
    ASSERT_EQ(line.substr(0, head.size()), head);
    const size_t shown = row.len < 64 ? row.len : 64;
    EXPECT_EQ(line.size(), head.size() + shown * ItemWidth(row.dataFormat));
    const std::string last = row.lastItem;
    EXPECT_EQ(line.substr(line.size() - last.size()), last);
}

// The marks FD, BRS and ESI stand between the three spaces and the identifier, whatever the column
// flags are. In the row without data the end compared is the length column itself, "0 ".
const FdRow kFdRows[] = {
    {"ClassicColumnsWithMarkHex", 0, 0, 1, 12, 0x3F, 2,
     "StdRx 000 15.03.2004 14:05:09:123:456    FD 291 0 0 12 ", "BB "},
    {"BitRateSwitch", 1, 0, 1, 12, 0x01, 2, "StdRx    FD BRS 291 12 ", "BB "},
    {"ErrorStateIndicator", 0, 1, 2, 16, 0x01, 2, "StdTx    FD ESI 291 16 ", "FF "},
    {"BothFlagsNoColumns", 1, 1, 1, 0, 0, 2, "   FD BRS ESI 291 0 ", "0 "},
    {"SixtyFourDecimal", 1, 0, 1, 64, 0, 0, "   FD BRS 291 64 ", "047 "},   // byte 63: 63 * 0x11 = 0x42F
    {"SixtyFourHex", 0, 0, 1, 64, 0, 2, "   FD 291 64 ", "2F "},
    {"SixtyFourChars", 0, 0, 1, 64, 0, 4, "   FD 291 64 ", "/ "},
    {"SixtyFourBinary", 1, 1, 1, 64, 0x3F, 3,
     "StdRx 000 15.03.2004 14:05:09:123:456    FD BRS ESI 291 0 0 64 ", "00101111 "},
    // An FD line shows at most the 64 bytes an FD frame carries.
    {"LengthAboveSixtyFourShowsSixtyFour", 0, 0, 1, 1000, 0, 3, "   FD 291 1000 ", "00101111 "},
};

INSTANTIATE_TEST_SUITE_P(Rows, FdFrameLine, ::testing::ValuesIn(kFdRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Takes the widest value for nearly every column together with binary data, the widest format. The
// 64 items need 576 characters, which leaves room for the columns before them.
TEST(FdFrameText, WidestLineFitsWhole)
{
    CCANRequest frame;
    frame.direction = 1;
    frame.ext = 1;
    frame.fd = frame.brs = frame.esi = 1;
    frame.id = 0xFFFFFFFF;
    frame.rtr = 255;
    frame.number = 65535;
    frame.len = 65535;
    frame.day = frame.month = frame.year = frame.hour = -2147483647 - 1;
    frame.minute = frame.second = frame.millisecond = frame.microsecond = -2147483647 - 1;
    memset(frame.dataArea, 0xFF, sizeof frame.dataArea);
    memset(frame.binText, 'Z', sizeof frame.binText - 1);
    frame.binText[sizeof frame.binText - 1] = '\0';
    const std::string line = frame.ToString(0x3F, 3);
    EXPECT_EQ(line.substr(line.size() - 18), "11111111 11111111 ");
    EXPECT_NE(line.find(" FD BRS ESI 4294967295 255 1 65535 11111111 "), std::string::npos);
    // The number column is 65535 too, so the search includes the first data item to find the
    // length column. The 6 steps over "65535 ".
    EXPECT_EQ(line.size(), line.find("65535 11111111") + 6 + 64 * 9);
    // A cut line has exactly 999 characters, so anything shorter was not cut.
    EXPECT_LT(line.size(), 999u);
}

TEST(FdFrameText, ClassicFrameHasNoMark)
{
    CCANRequest frame(0, 291, 0, 3, const_cast<unsigned char*>(reinterpret_cast<const unsigned char*>("\x01\x02\xFF")), 0);
    EXPECT_STREQ(frame.ToString(0, 2), "   291 3 01 02 FF ");
}

// ---- error lines -------------------------------------------------------------

struct ErrorRow {
    const char* name;
    Bytes data;
    unsigned short flags;
    unsigned char dataFormat;
    const char* expected;
};

class ErrorLine : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(ErrorLine, Renders)
{
    CErrRequest error;
    Stamp(error);
    std::copy(GetParam().data.begin(), GetParam().data.end(), error.dataArea);
    char* text = error.ToString(GetParam().flags, GetParam().dataFormat);
    EXPECT_EQ(text, error.text);
    EXPECT_STREQ(text, GetParam().expected);
}

// As the expected lines show, byte 0 is the error code, byte 3 mr, byte 4 rxerr, byte 5 txerr,
// byte 6 ecc and byte 7 the quota. Byte 1 does not appear in the text.
const Bytes kBusError = {0x10, 0x02, 0x00, 0x08, 0x60, 0x00, 0x9B, 0x05};
// Here byte 2 is printed as sr, and the report ends with txerr in byte 5.
const Bytes kStateReport = {0x01, 0x02, 0x0C, 0x08, 0x60, 0x00};

// The code is compared as a whole and not bit by bit: 0x03 is an unknown error, not 0x01 with
// 0x02. Number, identifier and flag columns hold a literal {}, the length column is 4, decimal
// values are not padded, and the line ends without a space.
const ErrorRow kErrorRows[] = {
    // The worked examples.
    {"BusNamedAllColumns", kBusError, 0x3F, 4,
     "ErrBus {} 15.03.2004 14:05:09:123:456    {} {} {} 4 "
     "ecc=0x9B, mr=0x08, rxerr=0x60, txerr=0x00 quota=0x05"},
    {"BusDecimal", kBusError, 0, 0, "ErrBus    {} 4 155 8 96 0 5"},
    {"StateHexRelativeTime", kStateReport, 0x02, 2,
     "ErrInt        9:123:456    {} 4 0x0C 0x08 0x60 0x00"},
    {"OverrunNamed", {0x02}, 0, 4,
     "ErrOvr    {} 4 Queue overrun occurred, host didn't work fast enough"},
    {"UnknownDecimal", {0x03}, 0, 0, "Error    {} 4 unknown error"},
    {"UnknownHex", {0x03}, 0, 2, "Error    {} 4 unknown error"},
    {"UnknownBinary", {0x03}, 0, 3, "Error    {} 4 unknown error"},
    {"UnknownNamed", {0x03}, 0, 4, "Error    {} 4 unknown error"},
    // Each error code and format.
    {"BusHex", kBusError, 0, 2, "ErrBus    {} 4 0x9B 0x08 0x60 0x00 0x05"},
    {"BusBinary", kBusError, 0, 3,
     "ErrBus    {} 4 10011011 00001000 01100000 00000000 00000101"},
    {"StateDecimal", kStateReport, 0, 10, "ErrInt    {} 4 12 8 96 0"},
    {"StateBinary", kStateReport, 0, 3, "ErrInt    {} 4 00001100 00001000 01100000 00000000"},
    {"StateNamed", kStateReport, 0, 4, "ErrInt    {} 4 sr=0x0C, mr=0x08, rxerr=0x60, txerr=0x00"},
    {"OverrunHex", {0x02}, 0, 2, "ErrOvr    {} 4 Queue overrun"},
    {"OverrunBinary", {0x02}, 0, 3, "ErrOvr    {} 4 Queue overrun"},
    {"OverrunDecimal", {0x02}, 0, 0, "ErrOvr    {} 4 Queue overrun"},
    {"RxQueueFull", {0x04}, 0, 4, "ErrRxQ    {} 4 Receive queue full"},
    {"TxQueueFull", {0x08}, 0, 2, "ErrTxQ    {} 4 Send queue full"},
    {"HighByteValues", {0x01, 0x00, 0xFF, 0x80, 0xFE, 0x7F}, 0, 0,
     "ErrInt    {} 4 255 128 254 127"},
    // Columns.
    {"DirectionBitIgnored", {0x02}, 0x01, 0, "ErrOvr    {} 4 Queue overrun"},
    {"NumberPlaceholder", {0x02}, 0x08, 0, "ErrOvr {}    {} 4 Queue overrun"},
    {"FlagPlaceholders", {0x02}, 0x30, 0, "ErrOvr    {} {} {} 4 Queue overrun"},
    {"HighFlagsIgnored", {0x02}, 0xFFC0, 0, "ErrOvr    {} 4 Queue overrun"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ErrorLine, ::testing::ValuesIn(kErrorRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The line follows from the first data byte alone, even when the type field says something else.
TEST(ErrorText, DoesNotLookAtTheType)
{
    CErrRequest error;
    error.dataArea[0] = 0x08;
    error.type = 1;
    EXPECT_STREQ(error.ToString(0, 0), "ErrTxQ    {} 4 Send queue full");
}

// ---- the fixed text and binary digits --------------------------------------

TEST(RequestText, OtherRequestsAreUnknown)
{
    CRequest plain(0);
    CStatusRequest status(0);
    CCtrlRequest control(0);
    CAutoBaudRequest result(0x1C, 3, 0);
    CRequest* requests[] = {&plain, &status, &control, &result};
    // No column, every known column, and all bits set; with the formats below each request is
    // rendered 15 times and the answer must not change.
    const unsigned short flags[] = {0, 0x3F, 0xFFFF};
    const unsigned char formats[] = {0, 2, 3, 4, 255};
    for (CRequest* r : requests) {
        for (unsigned short f : flags) {
            for (unsigned char d : formats) {
                char* text = r->ToString(f, d);
                EXPECT_EQ(text, r->text);
                EXPECT_STREQ(text, "unknown request");
            }
        }
    }
}

TEST(RequestText, ToBin)
{
    CRequest r(0);
    // The highest bit comes first and leading zeros stay. Only 0x01 and 0x80 would reveal a
    // reversed order, since the other values read the same both ways.
    const struct {
        unsigned char value;
        const char* expected;
    } rows[] = {{0x00, "00000000"}, {0xFF, "11111111"}, {0xA5, "10100101"},
                {0x01, "00000001"}, {0x80, "10000000"}};
    for (const auto& row : rows) {
        char* text = r.ToBin(row.value);
        EXPECT_EQ(text, r.binText);
        EXPECT_STREQ(text, row.expected);
    }
}

}  // namespace
