// The bounded line builder behind the request texts.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "framework/text_line.h"

namespace {

using qbx::framework::TextLine;

TEST(TextLine, NumberWritesWhatPrintfWrites)
{
    // Values on both sides of a change in digit count, and the type limits. LLONG_MIN has no
    // positive counterpart, so simply negating it would overflow.
    const long long values[] = {0, 5, -5, 9, 10, 99, 100, -100, 999, 1000, 65535, 123456789,
                                INT_MIN, INT_MAX, 4294967295LL, LLONG_MIN, LLONG_MAX};
    const int widths[] = {0, 1, 2, 3, 4, 8, 12};
    for (long long value : values) {
        for (int width : widths) {
            for (char pad : {' ', '0'}) {
                char expected[64];
                // The star takes the width from the arguments. Zero padding goes after the sign
                // and blanks before it: -5 at width 4 gives -005 or two blanks and -5.
                snprintf(expected, sizeof expected, pad == '0' ? "%0*lld" : "%*lld", width, value);
                char buffer[64];
                TextLine line(buffer, sizeof buffer);
                line.Number(value, width, pad);
                EXPECT_STREQ(buffer, expected) << value << " width " << width << " pad '" << pad << "'";
                EXPECT_EQ(line.Length(), std::string(expected).size());
            }
        }
    }
}

TEST(TextLine, EveryAppendStopsAtTheEnd)
{
    char buffer[8];
    buffer[7] = 'S';    // becomes the terminator once full
    // A capacity of 7 holds six characters and the terminator. After abcd just ef of the second
    // text fits, and the later appends change nothing.
    TextLine line(buffer, 7);
    EXPECT_STREQ(buffer, "");
    line.Append("abcd");
    line.Format("%s", "efgh");
    EXPECT_STREQ(buffer, "abcdef");
    line.Put('x');
    line.Number(12345);
    line.Append("y", 1);
    line.Format("%d", 1);
    EXPECT_STREQ(buffer, "abcdef");
    EXPECT_EQ(line.Length(), 6u);
    EXPECT_EQ(buffer[7], 'S');    // outside the capacity: untouched
}

TEST(TextLine, NumberIsCutLikeText)
{
    char buffer[5];
    TextLine line(buffer, sizeof buffer);
    // The number is padded to its full width of 10 first and then cut on the right, so a capacity
    // of 5 keeps the first four characters.
    line.Number(-1234567, 10, '0');
    EXPECT_STREQ(buffer, "-001");    // of "-001234567"
}

TEST(TextLine, OneCharacterBufferStaysEmpty)
{
    // Filled with a letter so that the terminator must really be written. With room for nothing
    // else, the appends have to leave it in place.
    char buffer[1] = {'Q'};
    TextLine line(buffer, 1);
    line.Append("abc");
    line.Number(7);
    line.Format("%d", 7);
    EXPECT_EQ(buffer[0], '\0');
}

}  // namespace
