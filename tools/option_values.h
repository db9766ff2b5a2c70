#ifndef QBX_TOOLS_OPTION_VALUES_H
#define QBX_TOOLS_OPTION_VALUES_H

// Parsers for the values of qbx options. Each returns true and fills its
// output, or returns false and leaves the output unchanged.
//
//   number   := decimal digits | "0x" hex digits        (no sign, no blanks)
//               "500", "0x1C", "0X7ff"
//   range    := number '-' number                        lower bound first
//               "0x100-0x200", "16-32"
//   hexrange := hex '-' hex                              identifiers, lower first
//   hex      := [ "0x" ] hex digits                      "100-1FF", "0x100-0x1ff"
//   columns  := column ( ',' column )* | "none"
//   column   := "dir" 0x01 | "time" 0x02 | "abstime" 0x06 (time with date)
//             | "num" 0x08 | "rtr" 0x10 | "ext" 0x20
//               "dir,time,rtr,ext" = 0x33
//   format   := "hex" 2 | "dec" 0 | "bin" 3 | "char" 4
//   seconds  := a decimal number above 0, fractions allowed ("1.5", "0.25")
//
// Header-only so that the tests can call the parsers directly.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qbxl2/requests.h>

namespace qbx::tool {

inline int OptionHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A number in decimal or with "0x" in hex, at most `max`.
inline bool ParseNumber(const char* text, uint32_t max, uint32_t* value) {
    if (!text || !value) return false;
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return false;
    uint64_t result = 0;
    for (; *text; ++text) {
        int digit = OptionHexDigit(*text);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return false;
        result = result * base + static_cast<unsigned>(digit);
        if (result > max) return false;
    }
    *value = static_cast<uint32_t>(result);
    return true;
}

// "LOWER-UPPER" with both bounds at most `max` and LOWER not above UPPER.
inline bool ParseRange(const char* text, uint32_t max, uint32_t* lower, uint32_t* upper) {
    if (!text || !lower || !upper) return false;
    const char* dash = std::strchr(text, '-');
    if (!dash) return false;
    std::string first(text, static_cast<size_t>(dash - text));
    uint32_t low = 0, high = 0;
    if (!ParseNumber(first.c_str(), max, &low) || !ParseNumber(dash + 1, max, &high)) return false;
    if (low > high) return false;
    *lower = low;
    *upper = high;
    return true;
}

// A hexadecimal number with an optional "0x", at most `max`.
inline bool ParseHex(const std::string& text, uint32_t max, uint32_t* value) {
    bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    return ParseNumber((prefixed ? text : "0x" + text).c_str(), max, value);
}

// "LOWER-UPPER" in hexadecimal, both at most `max`, LOWER not above UPPER.
inline bool ParseHexRange(const char* text, uint32_t max, uint32_t* lower, uint32_t* upper) {
    if (!text || !lower || !upper) return false;
    const char* dash = std::strchr(text, '-');
    if (!dash) return false;
    uint32_t low = 0, high = 0;
    if (!ParseHex(std::string(text, static_cast<size_t>(dash - text)), max, &low) ||
        !ParseHex(dash + 1, max, &high) || low > high)
        return false;
    *lower = low;
    *upper = high;
    return true;
}

struct NamedValue {
    const char* name;
    unsigned value;
};

constexpr NamedValue kColumnNames[] = {
    {"dir", QBX_TEXT_DIRECTION},
    {"time", QBX_TEXT_TIME},
    {"abstime", QBX_TEXT_TIME | QBX_TEXT_ABSOLUTE_TIME},
    {"num", QBX_TEXT_NUMBER},
    {"rtr", QBX_TEXT_RTR},
    {"ext", QBX_TEXT_EXT},
};

constexpr NamedValue kDataFormatNames[] = {
    {"hex", QBX_FORMAT_HEX},
    {"dec", QBX_FORMAT_DEC},
    {"bin", QBX_FORMAT_BIN},
    {"char", QBX_FORMAT_CHAR},
};

template <size_t N>
inline bool LookUpName(const NamedValue (&table)[N], const std::string& name, unsigned* value) {
    for (const NamedValue& entry : table) {
        if (name == entry.name) {
            *value = entry.value;
            return true;
        }
    }
    return false;
}

// A comma-separated list of column names into ToString flags.
inline bool ParseColumns(const char* text, unsigned short* flags) {
    if (!text || !flags || *text == '\0') return false;
    if (std::strcmp(text, "none") == 0) {
        *flags = 0;
        return true;
    }
    unsigned result = 0;
    for (const char* p = text;;) {
        const char* comma = std::strchr(p, ',');
        size_t length = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        unsigned bit = 0;
        if (!LookUpName(kColumnNames, std::string(p, length), &bit)) return false;
        result |= bit;
        if (!comma) break;
        p = comma + 1;
    }
    *flags = static_cast<unsigned short>(result);
    return true;
}

inline bool ParseDataFormat(const char* text, unsigned char* format) {
    unsigned value = 0;
    if (!text || !format || !LookUpName(kDataFormatNames, text, &value)) return false;
    *format = static_cast<unsigned char>(value);
    return true;
}

// Seconds above 0 and at most `max`; fractions allowed.
inline bool ParseSeconds(const char* text, double max, double* seconds) {
    if (!text || !seconds || *text == '\0') return false;
    if (std::strspn(text, "0123456789.") != std::strlen(text)) return false;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (*end != '\0' || !std::isfinite(value) || value <= 0 || value > max) return false;
    *seconds = value;
    return true;
}

}  // namespace qbx::tool

#endif
