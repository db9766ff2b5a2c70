#ifndef QBX_TOOLS_FRAME_SYNTAX_H
#define QBX_TOOLS_FRAME_SYNTAX_H

// The frame syntax of can-utils' cansend, as `qbx send` and the tests read it.
//
//   frame      := identifier '#' ( data | remote )
//               | identifier '##' flags fddata          CAN FD frame
//   identifier := 3 hex digits   standard frame, 000 to 7FF
//               | 8 hex digits   extended frame, 00000000 to 1FFFFFFF
//   data       := ""                                   no data bytes
//               | byte ( [ '.' ] byte ){0,7}           1 to 8 bytes
//   byte       := 2 hex digits
//   remote     := ( 'R' | 'r' ) [ length ]             remote frame
//   length     := one decimal digit 0 to 8             data length code (default 0)
//   flags      := one hex digit 0 to 7                 bit 0 BRS (bit-rate switch),
//                                                      bit 1 ESI (error state
//                                                      indicator), bit 2 FDF (dropped)
//   fddata     := byte ( [ '.' ] byte ){n-1} | ""      n one of 1-8, 12, 16, 20, 24,
//                                                      32, 48, 64 (an FD length)
//
// Hex digits may be upper or lower case. Nothing else is accepted: no blanks,
// no "0x" prefix, no error-frame bit in the identifier, no remote FD frame.
//
// Examples:
//   123#DEADBEEF      standard 0x123, 4 bytes DE AD BE EF
//   5AA#              standard 0x5AA, no data
//   1F334455#1122     extended 0x1F334455, 2 bytes 11 22
//   1234ABCD#         extended 0x1234ABCD, no data
//   123#R             standard 0x123, remote, length 0
//   00000123#R4       extended 0x123, remote, length 4
//   123#r2            standard 0x123, remote, length 2
//   7A1#11.22.33      standard 0x7A1, 3 bytes (dots only between bytes)
//   123##1AABBCC      CAN FD, standard 0x123, BRS, 3 bytes AA BB CC
//   1F334455##0       CAN FD, extended 0x1F334455, no flags, no data
//
// Rejected, for example: "12#11" (2 digits), "800#" (above 7FF), "123#1"
// (half a byte), "123#112233445566778899" (9 bytes), "123#11..22", "123#R9",
// "123##" (no flags digit), "123##8" (flags above 7), "123##1" + 9 bytes (no
// FD length), "123##1" + 65 bytes.
//
// Header-only so that the tests can call the parser directly.

#include <cstdint>
#include <cstring>
#include <string>

#include "formats/can_frame.h"

namespace qbx::tool {

// A parsed frame is the library's one CAN frame type: `dlc` the number of
// data bytes, or a remote frame's length code.
using qbx::CanFrame;

namespace frame_syntax {

constexpr size_t kStandardIdDigits = 3;
constexpr size_t kExtendedIdDigits = 8;
constexpr uint32_t kMaxStandardId = 0x7FF;
constexpr uint32_t kMaxExtendedId = 0x1FFFFFFF;
constexpr int kMaxDataBytes = 8;
constexpr int kMaxFdDataBytes = 64;
constexpr int kMaxFdFlags = 0x7;
constexpr uint8_t kFlagBrs = 0x1;
constexpr uint8_t kFlagEsi = 0x2;
constexpr char kIdDelimiter = '#';
constexpr char kByteSeparator = '.';
constexpr char kRemoteMarker = 'R';
constexpr char kRemoteMarkerLower = 'r';

// The value of one hex digit, or -1.
inline int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

inline bool Fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

inline std::string UnexpectedCharacter(char c) {
    return std::string("unexpected character '") + c + "' in the data";
}

// `count` hex digits from `text` into *value; false when one is not a hex digit.
inline bool ReadHex(const char* text, size_t count, uint32_t* value) {
    uint32_t result = 0;
    for (size_t i = 0; i < count; ++i) {
        int digit = HexDigit(text[i]);
        if (digit < 0) return false;
        result = (result << 4) | static_cast<uint32_t>(digit);
    }
    *value = result;
    return true;
}

inline bool ParseIdentifier(const char* text, size_t digits, CanFrame* frame,
                            std::string* error) {
    if (digits != kStandardIdDigits && digits != kExtendedIdDigits)
        return Fail(error, "the identifier must have 3 hex digits (standard) or 8 (extended)");
    uint32_t id = 0;
    if (!ReadHex(text, digits, &id)) return Fail(error, "the identifier is not hexadecimal");
    frame->ext = digits == kExtendedIdDigits;
    if (id > (frame->ext ? kMaxExtendedId : kMaxStandardId))
        return Fail(error, frame->ext ? "an extended identifier must not exceed 1FFFFFFF"
                                      : "a standard identifier must not exceed 7FF");
    frame->id = id;
    return true;
}

inline bool ParseRemote(const char* text, CanFrame* frame, std::string* error) {
    frame->rtr = true;
    if (text[0] == '\0') return true;
    if (text[0] < '0' || text[0] > '0' + kMaxDataBytes || text[1] != '\0')
        return Fail(error, "a remote frame takes at most one length digit 0 to 8 after 'R'");
    frame->dlc = static_cast<uint8_t>(text[0] - '0');
    return true;
}

// A '.' is accepted only between two bytes.
inline bool SkipSeparator(const char** p, int count, std::string* error) {
    if (**p != kByteSeparator) return true;
    if (count == 0 || (*p)[1] == '\0' || (*p)[1] == kByteSeparator)
        return Fail(error, "a '.' may only stand between two data bytes");
    ++*p;
    return true;
}

// Up to `max` data bytes (8 for a classic frame, 64 for an FD frame).
inline bool ParseData(const char* text, CanFrame* frame, std::string* error, int max = kMaxDataBytes) {
    const char* p = text;
    int count = 0;
    while (*p != '\0') {
        if (!SkipSeparator(&p, count, error)) return false;
        if (count == max)
            return Fail(error, max == kMaxDataBytes ? "a frame carries at most 8 data bytes"
                                                    : "a CAN FD frame carries at most 64 data bytes");
        if (HexDigit(p[0]) < 0) return Fail(error, UnexpectedCharacter(p[0]));
        if (p[1] == '\0' || p[1] == kByteSeparator)
            return Fail(error, "data must be whole bytes (pairs of hex digits)");
        if (HexDigit(p[1]) < 0) return Fail(error, UnexpectedCharacter(p[1]));
        frame->data[count++] = static_cast<uint8_t>(HexDigit(p[0]) << 4 | HexDigit(p[1]));
        p += 2;
    }
    frame->dlc = static_cast<uint8_t>(count);
    return true;
}

// After "##": the flags digit and the data of an FD frame.
inline bool ParseFd(const char* text, CanFrame* frame, std::string* error) {
    const int flags = HexDigit(text[0]);
    if (flags < 0 || flags > kMaxFdFlags)
        return Fail(error, "'##' must be followed by a flags digit 0 to 7 (1 bit-rate switch, 2 error state indicator)");
    if (!ParseData(text + 1, frame, error, kMaxFdDataBytes)) return false;
    const unsigned count = frame->dlc;
    if (!IsCanFdLength(count))
        return Fail(error, "a CAN FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not " +
                               std::to_string(count));
    frame->fd = true;
    frame->brs = (flags & kFlagBrs) != 0;
    frame->esi = (flags & kFlagEsi) != 0;
    frame->dlc = CanFdDlc(count);
    return true;
}

}  // namespace frame_syntax

// Parses one frame in the syntax above. On success fills *frame and returns
// true; otherwise returns false with a one-line reason in *error (if given) and
// leaves *frame unspecified.
inline bool ParseFrame(const char* text, CanFrame* frame, std::string* error) {
    using namespace frame_syntax;
    if (!text || !frame) return Fail(error, "no frame given");
    *frame = CanFrame();
    const char* delimiter = std::strchr(text, kIdDelimiter);
    if (!delimiter) return Fail(error, "missing '#' after the identifier");
    if (!ParseIdentifier(text, static_cast<size_t>(delimiter - text), frame, error)) return false;
    const char* rest = delimiter + 1;
    if (*rest == kRemoteMarker || *rest == kRemoteMarkerLower) return ParseRemote(rest + 1, frame, error);
    if (*rest == kIdDelimiter) return ParseFd(rest + 1, frame, error);
    return ParseData(rest, frame, error);
}

}  // namespace qbx::tool

#endif
