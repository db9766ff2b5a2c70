// Printable: texts from outside printed so that they cannot drive a terminal.
#include <gtest/gtest.h>

#include <string>

#include "../../tools/tool_output.h"

namespace {

// Compares Printable's result with expected text: printable ASCII, quotes and backslashes
// included, stays as it is, and other bytes become \x with two lowercase hex digits. The text is a
// std::string so that one row can hold a NUL.
struct PrintableRow {
    std::string text;
    const char* printed;
};

TEST(Printable, WritesEveryByteOutsidePrintableAsciiAsHex) {
    const PrintableRow rows[] = {
        {"can0 HKLM\\a \"q\" ~", "can0 HKLM\\a \"q\" ~"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
        {"a\tb\r\n", "a\\x09b\\x0d\\x0a"},
        {"\x7f\x9b\xff", "\\x7f\\x9b\\xff"},
        {"caf\xc3\xa9", "caf\\xc3\\xa9"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"", ""},
    };
    for (const PrintableRow& row : rows) EXPECT_EQ(qbx::tool::Printable(row.text), row.printed) << row.printed;
}

}  // namespace
