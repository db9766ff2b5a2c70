// The filter items of qbx monitor: parsing and the match against a frame.
#include "frame_filter.h"

#include <cstdio>
#include <cstring>

#include "option_values.h"

namespace qbx::tool {

namespace {

namespace sc = log::socketcan;

constexpr size_t kMaxHexDigits = 8;
constexpr size_t kExtendedIdDigits = 8;     // an ID this long is an extended one (candump)
constexpr uint32_t kMaxWord = 0xFFFFFFFFu;
constexpr char kForms[] = "forms: LOWER-UPPER, ID:MASK, ID~MASK, #ERRMASK, j";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Hex digits with an optional "0x", at most eight; *digits counts them.
bool ParseHexWord(const std::string& text, uint32_t* value, size_t* digits) {
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const size_t count = text.size() - (prefixed ? 2 : 0);
    if (count == 0 || count > kMaxHexDigits || !ParseHex(text, kMaxWord, value)) return false;
    *digits = count;
    return true;
}

bool AddRange(const char* option, const std::string& item, bool extended, FrameFilter* filter,
              std::string* error) {
    FilterRange range{0, 0, extended};
    const uint32_t max = extended ? kExtendedIdLimit : kStandardIdLimit;
    if (!ParseHexRange(item.c_str(), max, &range.lower, &range.upper)) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%X", static_cast<unsigned>(max));
        *error = "bad range " + Quoted(item) + " for " + option +
                 " (LOWER-UPPER in hex, LOWER not above UPPER, at most " + limit + ")";
        return false;
    }
    filter->ranges.push_back(range);
    filter->rangesGiven = true;
    return true;
}

// ID:MASK or ID~MASK, split at `at`.
bool AddMask(const char* option, const std::string& item, size_t at, FrameFilter* filter,
             std::string* error) {
    MaskFilter mask{0, 0, item[at] == '~'};
    size_t idDigits = 0;
    size_t maskDigits = 0;
    if (!ParseHexWord(item.substr(0, at), &mask.id, &idDigits) ||
        !ParseHexWord(item.substr(at + 1), &mask.mask, &maskDigits)) {
        *error = "bad filter " + Quoted(item) + " for " + option +
                 " (ID:MASK or ID~MASK: hex, at most 8 digits each; an ID of 8 digits is extended)";
        return false;
    }
    if (idDigits == kExtendedIdDigits) mask.id |= sc::kEffFlag;
    filter->masks.push_back(mask);
    return true;
}

bool AddErrorMask(const char* option, const std::string& item, FrameFilter* filter, std::string* error) {
    size_t digits = 0;
    if (filter->errorMaskGiven) {
        *error = std::string("give #ERRMASK once for ") + option + " (one mask holds every class)";
        return false;
    }
    if (!ParseHexWord(item.substr(1), &filter->errorMask, &digits)) {
        *error = "bad error mask " + Quoted(item) + " for " + option +
                 " (#ERRMASK: the error classes in hex, at most 8 digits, e.g. #FFFFFFFF for all)";
        return false;
    }
    filter->errorMaskGiven = true;
    return true;
}

bool AddItem(const char* option, const std::string& item, FrameFilter* filter, std::string* error) {
    if (item == "j" || item == "J") {
        filter->join = true;
        return true;
    }
    if (!item.empty() && item[0] == '#') return AddErrorMask(option, item, filter, error);
    const size_t at = item.find_first_of(":~");
    if (at != std::string::npos) return AddMask(option, item, at, filter, error);
    if (item.find('-') != std::string::npos) return AddRange(option, item, false, filter, error);
    *error = "bad filter " + Quoted(item) + " for " + option + " (" + kForms + ")";
    return false;
}

bool InRanges(const FrameFilter& filter, const log::LogFrame& frame) {
    for (const FilterRange& range : filter.ranges)
        if (range.extended == frame.ext && range.lower <= frame.id && frame.id <= range.upper) return true;
    return false;
}

bool MaskPasses(const MaskFilter& mask, uint32_t word) {
    const bool equal = ((word ^ mask.id) & mask.mask) == 0;
    return equal != mask.inverse;
}

}  // namespace

bool AddFilterList(const char* option, const char* text, bool extended, FrameFilter* filter,
                   std::string* error) {
    if (!text) {
        *error = std::string("option ") + option + " needs a value";
        return false;
    }
    if (extended) return AddRange(option, text, true, filter, error);
    const std::string list = text;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item.empty()) {
            *error = "empty filter in " + Quoted(list) + " for " + option + " (" + kForms + ", comma-separated)";
            return false;
        }
        if (!AddItem(option, item, filter, error)) return false;
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

Taken TakeFilterOption(ArgReader& args, FrameFilter* filter, std::string* error) {
    const char* value = nullptr;
    if (args.TakeValue("--filter", &value))
        return AddFilterList("--filter", value, false, filter, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--filter-ext", &value))
        return AddFilterList("--filter-ext", value, true, filter, error) ? Taken::kYes : Taken::kBad;
    if (!args.TakeValue("--default-mask", &value)) return Taken::kNo;
    uint32_t mask = 0;
    if (!NumberValue("--default-mask", value, 1, &mask, error)) return Taken::kBad;
    filter->defaultMask = static_cast<unsigned char>(mask);
    filter->rangesGiven = true;
    return Taken::kYes;
}

bool FramePasses(const FrameFilter& filter, const log::LogFrame& frame) {
    if (frame.error) return !filter.errorMaskGiven || (frame.id & sc::kErrMask & filter.errorMask) != 0;
    const uint32_t word = frame.CanId();
    bool any = false;
    bool every = true;
    auto take = [&](bool passes) {
        any = any || passes;
        every = every && passes;
    };
    if (filter.rangesGiven) take(InRanges(filter, frame) != (filter.defaultMask == 1));
    for (const MaskFilter& mask : filter.masks) take(MaskPasses(mask, word));
    if (!filter.rangesGiven && filter.masks.empty()) return true;
    return filter.join ? every : any;
}

}  // namespace qbx::tool
