// Option values of the qbx tool: numbers and ranges agree with strtoull-based
// models and print back to themselves, column lists give only known bits,
// and seconds stay within their bounds. A parser that refuses leaves its
// output as it was.
#include <cerrno>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "option_values.h"

namespace {

using namespace qbx::tool;

// Decimal digits, or "0x" and hex digits, with the value at most `max`.
bool ModelNumber(const std::string& text, uint32_t max, uint32_t* value) {
    // A bare "0x" is too short to count as hex, so it is checked as decimal and refused for its
    // 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    // Checking the characters first keeps out what strtoull would take by itself: leading spaces,
    // signs and a second "0x".
    if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return false;
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // look like a new one.
    errno = 0;
    const unsigned long long parsed = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno == ERANGE || parsed > max) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

void CheckNumber(const std::string& text, uint32_t max) {
    uint32_t value = 0xA5A5A5A5u;
    uint32_t expected = 0;
    const bool accepted = ParseNumber(text.c_str(), max, &value);
    FUZZ_CHECK(accepted == ModelNumber(text, max, &expected));
    if (!accepted) {
        FUZZ_CHECK(value == 0xA5A5A5A5u);
        return;
    }
    FUZZ_CHECK(value == expected);
    // The value is printed in decimal whatever form it came in: "0x1F" is parsed again as "31".
    uint32_t again = 0;
    FUZZ_CHECK(ParseNumber(std::to_string(value).c_str(), max, &again) && again == value);
}

// An accepted range is checked in full against the number model. For a refused one only the
// outputs are checked, not whether the refusal was right.
void CheckRange(const std::string& text, uint32_t max) {
    // Two different starting values, so a refusal that has already stored one bound shows up.
    uint32_t lower = 7, upper = 9;
    if (!ParseRange(text.c_str(), max, &lower, &upper)) {
        FUZZ_CHECK(lower == 7 && upper == 9);
        return;
    }
    FUZZ_CHECK(lower <= upper && upper <= max);
    // The text is split at the first dash. In "1-2-3" the right part would be "2-3", which the
    // number model refuses, so accepting such a text fails the check.
    const size_t dash = text.find('-');
    FUZZ_CHECK(dash != std::string::npos);
    uint32_t a = 0, b = 0;
    FUZZ_CHECK(ModelNumber(text.substr(0, dash), max, &a) && a == lower);
    FUZZ_CHECK(ModelNumber(text.substr(dash + 1), max, &b) && b == upper);
}

void CheckColumns(const std::string& text) {
    unsigned short flags = 0xBEEF;
    if (!ParseColumns(text.c_str(), &flags)) {
        FUZZ_CHECK(flags == 0xBEEF);
        return;
    }
    const unsigned known = QBX_TEXT_DIRECTION | QBX_TEXT_TIME | QBX_TEXT_ABSOLUTE_TIME | QBX_TEXT_NUMBER |
                           QBX_TEXT_RTR | QBX_TEXT_EXT;
    FUZZ_CHECK((flags & ~known) == 0);
    // Only the exact word "none" may give an empty set; every other accepted list must set at
    // least one bit.
    FUZZ_CHECK(text == "none" ? flags == 0 : flags != 0);
}

void CheckSeconds(const std::string& text) {
    // An accepted value is above zero, so -1 can only mean that nothing was stored.
    double seconds = -1;
    if (!ParseSeconds(text.c_str(), 86400.0, &seconds)) {
        FUZZ_CHECK(seconds == -1);
        return;
    }
    FUZZ_CHECK(seconds > 0 && seconds <= 86400.0);
    // Digits and dots only, which rules out signs, exponents such as "1e3", and words such as
    // "inf" or "nan".
    FUZZ_CHECK(text.find_first_not_of("0123456789.") == std::string::npos);
}

void CheckFormat(const std::string& text) {
    // A marker value: a refused format name must leave it in place.
    unsigned char format = 0x77;
    if (!ParseDataFormat(text.c_str(), &format)) {
        FUZZ_CHECK(format == 0x77);
        return;
    }
    FUZZ_CHECK(format == QBX_FORMAT_HEX || format == QBX_FORMAT_DEC || format == QBX_FORMAT_BIN ||
               format == QBX_FORMAT_CHAR);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    // The limit is drawn before the text because the text takes all the remaining input. Half the
    // choices use the largest 29-bit identifier as the limit.
    const uint32_t max = input.ConsumeBool() ? input.ConsumeIntegral<uint32_t>() : 0x1FFFFFFFu;
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string cText(text.c_str());   // the parsers see a C string
    CheckNumber(cText, max);
    CheckRange(cText, max);
    CheckColumns(cText);
    CheckSeconds(cText);
    CheckFormat(cText);
    return 0;
}
