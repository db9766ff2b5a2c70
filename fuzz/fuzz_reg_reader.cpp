// The .reg reader with any bytes: the store it fills is well formed (every
// key under its normalized path, dwords of four bytes, strings terminated),
// no key is deeper than the limit, the store's memory stays within a fixed
// multiple of the text, the problems stay within their limit, and the store
// written back as a .reg file reads back to the same keys and values.
//
// Huge and deep texts come from small inputs: HEAD \x01 C0 C1 BODY \x01 TAIL
// is also read as HEAD, BODY repeated C0 + 256 * C1 times, and TAIL (so
// "[HKLM\x01..\\a\x01]" becomes a key tens of thousands of levels deep).
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace {

using namespace qbx::config;

// Control bytes below 0x20 and DEL fail, since a line break inside a name or path would split its
// line in two. The loop variable is unsigned so that bytes from 0x80 up pass instead of comparing
// as negative numbers. Empty text passes.
bool Plain(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// Backslashes and quotes get a backslash in front, so the text a"b\c is written as "a\"b\\c" and
// an inner quote does not end the string early.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool IsPlainString(const Value& value) {
    if (value.type != kTypeString || value.data.empty() || value.data.back() != 0) return false;
    const std::string text(value.data.begin(), value.data.end() - 1);
    return text.find('\0') == std::string::npos && Plain(text);
}

// Picks the most readable form that loses nothing: a number 26 becomes dword:0000001a, a
// terminated string without control characters is quoted without its final zero, and all else is
// hex with the type in brackets. A string value that lacks its terminator takes the hex form,
// because quoting it would hide that difference. Bytes 01 and FF come out as 01,ff; empty data
// leaves nothing after the colon.
std::string ValueData(const Value& value) {
    uint32_t number = 0;
    if (DwordOf(value, &number)) {
        char text[32];
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return text;
    }
    if (IsPlainString(value)) return Quoted(std::string(value.data.begin(), value.data.end() - 1));
    char head[32];
    std::snprintf(head, sizeof head, "hex(%x):", value.type);
    std::string data = head;
    for (size_t i = 0; i < value.data.size(); ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i ? ",%02x" : "%02x", value.data[i]);
        data += byte;
    }
    return data;
}

// One value's line as the writer below puts it.
std::string ValueLine(const Value& value) {
    return (value.name.empty() ? std::string("@") : Quoted(value.name)) + "=" + ValueData(value);
}

// Keys and values that a .reg line can carry as they are, on lines that fit
// the reader's limit (a root the reader took short, as HKLM, is written
// long, so a line that was read may not fit when written).
bool Writable(const Key& key) {
    if (!Plain(key.path) || key.path.find(']') != std::string::npos) return false;
    if (key.path.size() + 2 > qbx::config::kMaxRegLineLength) return false;   // "[path]"
    for (const auto& [folded, value] : key.values) {
        if (!Plain(value.name)) return false;
        if (ValueLine(value).size() > qbx::config::kMaxRegLineLength) return false;
    }
    return true;
}

std::string WriteReg(const Store& store) {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (const auto& [normalized, key] : store.Keys()) {
        text += "[" + key.path + "]\n";
        for (const auto& [folded, value] : key.values) {
            text += ValueLine(value) + "\n";
        }
        text += "\n";
    }
    return text;
}

void CheckWellFormed(const Store& store) {
    for (const auto& [normalized, key] : store.Keys()) {
        FUZZ_CHECK(NormalizeKeyPath(key.path) == normalized);
        for (const auto& [folded, value] : key.values) {
            FUZZ_CHECK(FoldCase(value.name) == folded);
            if (value.type == kTypeDword && value.data.size() == kDwordBytes) FUZZ_CHECK(DwordOf(value, nullptr));
        }
    }
}

// Equal sizes plus every entry of a found in b make the two maps equal, so no second pass from b
// to a is needed. Names are matched in folded form; their spelling is not compared.
bool SameValues(const Key& a, const Key& b) {
    if (a.values.size() != b.values.size()) return false;
    for (const auto& [folded, value] : a.values) {
        auto it = b.values.find(folded);
        if (it == b.values.end() || it->second.type != value.type || it->second.data != value.data) return false;
    }
    return true;
}

// Store bytes per byte of text, and a fixed allowance: a key line of one
// letter per level costs a map node and two paths per level.
constexpr size_t kBytesPerInputByte = 256;
constexpr size_t kFixedBytes = 64 * 1024;
constexpr char kRepeatMark = '\x01';
constexpr size_t kMaxExpandedBytes = kMaxRegLineLength + 4096;   // a line above the limit fits

// The text an input stands for when it holds two repeat marks; empty otherwise.
std::string Expanded(std::string_view bytes) {
    const size_t first = bytes.find(kRepeatMark);
    if (first == std::string_view::npos || bytes.size() - first < 3) return {};
    const size_t count = static_cast<uint8_t>(bytes[first + 1]) + 256u * static_cast<uint8_t>(bytes[first + 2]);
    const size_t second = bytes.find(kRepeatMark, first + 3);
    if (second == std::string_view::npos) return {};
    const std::string_view body = bytes.substr(first + 3, second - first - 3);
    std::string text(bytes.substr(0, first));
    for (size_t i = 0; i < count && text.size() + body.size() <= kMaxExpandedBytes; ++i) text += body;
    text += bytes.substr(second + 1);
    return text;
}

void CheckDepthAndMemory(const Store& store, size_t textBytes) {
    for (const auto& [normalized, key] : store.Keys()) FUZZ_CHECK(KeyDepth(normalized) <= kMaxKeyDepth);
    FUZZ_CHECK(store.Footprint() <= kBytesPerInputByte * textBytes + kFixedBytes);
}

void CheckText(std::string_view bytes) {
    Store store;
    std::vector<Problem> problems;
    ParseRegText(bytes, "fuzz.reg", store, problems);
    // The capped problems, the line that says so, and an odd UTF-16 length.
    FUZZ_CHECK(problems.size() <= kMaxProblemsPerFile + 2);
    for (const Problem& problem : problems) FUZZ_CHECK(problem.file == "fuzz.reg" && problem.line >= 0);
    CheckWellFormed(store);
    CheckDepthAndMemory(store, bytes.size());

    for (const auto& [normalized, key] : store.Keys()) {
        if (!Writable(key)) return;
    }
    Store again;
    std::vector<Problem> againProblems;
    const std::string written = WriteReg(store);
    ParseRegText(written, "again.reg", again, againProblems);
    FUZZ_CHECK(againProblems.empty());
    FUZZ_CHECK(again.Keys().size() == store.Keys().size());
    for (const auto& [normalized, key] : store.Keys()) {
        const Key* other = again.FindKey(key.path);
        FUZZ_CHECK(other && other->path == key.path);
        FUZZ_CHECK(SameValues(key, *other));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckText(bytes);
    const std::string expanded = Expanded(bytes);
    if (!expanded.empty()) CheckText(expanded);
    return 0;
}
