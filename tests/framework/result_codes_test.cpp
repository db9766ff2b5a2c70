// Names and descriptions of the result codes.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <qbxl2/result_codes.h>

namespace {

// Pairs the header's constant with a literal number. Changing a constant's value in the header
// fails the test even if its name still resolves.
struct CodeRow {
    long code;
    long value;    // the number applications and tools see
    const char* name;
};

// The numbering has gaps, for example at -9, -15 and -25, and the test for unknown codes relies on
// them. A new code needs a row here, and if it takes a number from that list, the number must go
// there.
const CodeRow kCodes[] = {
    {QBX_OK, 0, "QBX_OK"},
    {QBX_E_OPEN_FAILED, -1, "QBX_E_OPEN_FAILED"},
    {QBX_E_ALREADY_OPEN, -2, "QBX_E_ALREADY_OPEN"},
    {QBX_E_NO_OBJECT, -3, "QBX_E_NO_OBJECT"},
    {QBX_E_QUEUE_LENGTH, -4, "QBX_E_QUEUE_LENGTH"},
    {QBX_E_NULL_POINTER, -5, "QBX_E_NULL_POINTER"},
    {QBX_E_NOT_OPEN, -6, "QBX_E_NOT_OPEN"},
    {QBX_E_IOCTL_FAILED, -7, "QBX_E_IOCTL_FAILED"},
    {QBX_E_WAIT_OBJECT, -8, "QBX_E_WAIT_OBJECT"},
    {QBX_E_EMPTY_NAME, -10, "QBX_E_EMPTY_NAME"},
    {QBX_E_NOT_SUPPORTED, -11, "QBX_E_NOT_SUPPORTED"},
    {QBX_E_TRANSFER_FAILED, -12, "QBX_E_TRANSFER_FAILED"},
    {QBX_E_EMPTY, -13, "QBX_E_EMPTY"},
    {QBX_DECLINED, -14, "QBX_DECLINED"},
    {QBX_E_INVALID_VALUE, -16, "QBX_E_INVALID_VALUE"},
    {QBX_E_TIMEOUT, -17, "QBX_E_TIMEOUT"},
    {QBX_E_USB_LIBRARY, -20, "QBX_E_USB_LIBRARY"},
    {QBX_E_USB_ENTRY_POINT, -21, "QBX_E_USB_ENTRY_POINT"},
    {QBX_E_SEMAPHORE, -22, "QBX_E_SEMAPHORE"},
    {QBX_E_BUS_UNAVAILABLE, -23, "QBX_E_BUS_UNAVAILABLE"},
    {QBX_E_NO_MEMORY, -24, "QBX_E_NO_MEMORY"},
    {QBX_E_DETECTION_RUNNING, -26, "QBX_E_DETECTION_RUNNING"},
    {QBX_E_NOT_IMPLEMENTED, -9999, "QBX_E_NOT_IMPLEMENTED"},
};

TEST(ResultCodes, EveryCodeHasItsNameAndAMeaning)
{
    // Collects the texts to find duplicates: two codes sharing one meaning would leave the set
    // smaller than the table.
    std::set<std::string> meanings;
    for (const CodeRow& row : kCodes) {
        EXPECT_EQ(row.code, row.value) << row.name;
        EXPECT_STREQ(QBXResultName(row.code), row.name) << row.code;
        const std::string meaning = QBXResultMeaning(row.code);
        // Without this check a code missing from the lookup would go unnoticed here, since the
        // fallback text is not empty either.
        EXPECT_NE(meaning, "unknown result code") << row.code;
        EXPECT_FALSE(meaning.empty()) << row.code;
        meanings.insert(meaning);
    }
    EXPECT_EQ(meanings.size(), sizeof kCodes / sizeof kCodes[0]);
}

TEST(ResultCodes, SomeMeanings)
{
    EXPECT_STREQ(QBXResultMeaning(QBX_OK), "success");
    EXPECT_STREQ(QBXResultMeaning(QBX_E_NOT_SUPPORTED), "function not supported by the device");
    EXPECT_STREQ(QBXResultMeaning(QBX_E_TIMEOUT), "a wait timed out");
}

TEST(ResultCodes, UnknownCodes)
{
    // Covers a positive value, gaps in the numbering, both neighbours of -9999 and the ends of the
    // 32-bit range. The smallest value is written as a subtraction because 2147483648 does not fit
    // a 32-bit long.
    const long unknown[] = {1, -9, -15, -18, -25, -27, -9998, -10000, 2147483647L, -2147483647L - 1};
    for (long code : unknown) {
        EXPECT_STREQ(QBXResultName(code), "QBX_UNKNOWN") << code;
        EXPECT_STREQ(QBXResultMeaning(code), "unknown result code") << code;
    }
}

}  // namespace
