// The cansend frame syntax of `qbx send`: a parse agrees with an independent
// regular-expression model of the grammar, and an accepted frame printed in
// the canonical form parses back to the same fields.
#include <cstring>
#include <regex>
#include <string>

#include "frame_syntax.h"
#include "fuzz_check.h"

namespace {

// The pattern must match the whole text. A dot may stand only between two byte pairs, so
// "123#11.22" fits while "123#.11" and "123#11." do not. "123#" is a frame with no data, and
// "123#R" needs no length digit.
const std::regex kGrammar(
    "([0-9A-Fa-f]{3}|[0-9A-Fa-f]{8})#([Rr][0-8]?|([0-9A-Fa-f]{2}(\\.?[0-9A-Fa-f]{2}){0,7})?)");

// CAN FD: a flags digit 0 to 7, then an FD length of bytes.
const std::regex kFdGrammar(
    "([0-9A-Fa-f]{3}|[0-9A-Fa-f]{8})##[0-7](([0-9A-Fa-f]{2}(\\.?[0-9A-Fa-f]{2}){0,63})?)");

// Digit count alone lets through too much: three digits reach FFF and eight reach FFFFFFFF, beyond
// 11-bit and 29-bit identifiers. So "800" is refused but "00000800" passes. Callers hand over a
// matched hex group, so stoul cannot throw.
bool IdFits(const std::string& id) {
    const unsigned long value = std::stoul(id, nullptr, 16);
    return id.size() == 3 ? value <= 0x7FF : value <= 0x1FFFFFFF;
}

bool ModelAccepts(const std::string& text) {
    std::smatch match;
    if (std::regex_match(text, match, kFdGrammar)) {
        const std::string data = match[2].str();
        size_t digits = 0;
        for (char c : data) digits += c != '.';
        // The pattern takes any count up to 64 bytes, but CAN FD has gaps above 8: nine bytes
        // match it and are still refused here.
        return IdFits(match[1].str()) && qbx::IsCanFdLength(static_cast<unsigned>(digits / 2));
    }
    if (!std::regex_match(text, match, kGrammar)) return false;
    return IdFits(match[1].str());
}

std::string Canonical(const qbx::tool::CanFrame& frame) {
    char text[160];
    // The digit count carries the identifier format: extended 0x123 prints as 00000123 and so
    // stays extended when parsed again.
    int n = std::snprintf(text, sizeof text, frame.ext ? "%08X#" : "%03X#", frame.id);
    if (frame.fd) {
        // Bit 0 is brs and bit 1 is esi, so both set print as "##3".
        n += std::snprintf(text + n, sizeof text - n, "#%u", unsigned(frame.brs) | unsigned(frame.esi) << 1);
        // For an FD frame dlc is a code, not a byte count (15 stands for 64 bytes), so the loop
        // runs over WireLength.
        for (unsigned i = 0; i < frame.WireLength(); ++i)
            n += std::snprintf(text + n, sizeof text - n, "%02X", frame.data[i]);
    } else if (frame.rtr) {
        std::snprintf(text + n, sizeof text - n, "R%u", unsigned(frame.dlc));
    } else {
        for (int i = 0; i < frame.dlc; ++i) n += std::snprintf(text + n, sizeof text - n, "%02X", frame.data[i]);
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64) return 0;
    // Cut at the first NUL, because the parser gets a C string and the model must judge the same
    // text.
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    qbx::tool::CanFrame frame;
    std::string error;
    const bool accepted = qbx::tool::ParseFrame(text.c_str(), &frame, &error);
    FUZZ_CHECK(accepted == ModelAccepts(text));
    if (!accepted) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(frame.fd ? frame.dlc <= 15 && !frame.rtr : frame.dlc <= 8 && !frame.brs && !frame.esi);
    FUZZ_CHECK(frame.id <= (frame.ext ? 0x1FFFFFFFu : 0x7FFu));
    qbx::tool::CanFrame again;
    FUZZ_CHECK(qbx::tool::ParseFrame(Canonical(frame).c_str(), &again, nullptr));
    FUZZ_CHECK(again.id == frame.id && again.ext == frame.ext && again.rtr == frame.rtr && again.dlc == frame.dlc);
    FUZZ_CHECK(again.fd == frame.fd && again.brs == frame.brs && again.esi == frame.esi);
    // The whole array is compared, so bytes past the frame's length must agree too.
    FUZZ_CHECK(std::memcmp(again.data, frame.data, sizeof frame.data) == 0);
    return 0;
}
