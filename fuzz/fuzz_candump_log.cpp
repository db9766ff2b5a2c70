// The candump log format. Random text read line by line: the file reader gives
// exactly what a model gets by splitting the text at newlines and parsing each
// line alone (line numbers, kinds, frames, interfaces; a line above 4096
// characters is bad), and nothing reads outside the text. Every accepted line
// holds a bounded frame and an interface field of 1 to 64 printable ASCII
// characters (no control or non-ASCII byte reaches the screen); the same line
// with another interface field is read only when that one is such a name too. Written again by the writer it reads back to the same fields, and
// so does the written line with a '.' after every data byte, the last one too.
// Random frames written and read back (under random names) are unchanged.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "log/candump_log.h"

namespace {

using namespace qbx::log;

constexpr size_t kLongLine = 4096;
constexpr size_t kRuleChecksPerText = 4;   // lines of a text checked byte by byte

bool ValidFrame(const LogFrame& f) {
    if (f.time.micros > 999999 || f.time.seconds < 0) return false;
    if (f.fd)   // an FD frame: its length code 0 to 15, no remote or error form
        return f.dlc <= 15 && !f.rtr && !f.error && f.id <= (f.ext ? 0x1FFFFFFFu : 0x7FFu);
    if (f.brs || f.esi || f.dlc > 8) return false;
    if (f.error) return !f.ext && !f.rtr && f.dlc == 8 && f.id <= 0x1FFFFFFFu;
    return f.id <= (f.ext ? 0x1FFFFFFFu : 0x7FFu);
}

constexpr size_t kNameMax = 64;

bool ValidInterface(std::string_view name) {
    if (name.empty() || name.size() > kNameMax) return false;
    for (char c : name)
        if (c < '!' || c > '~') return false;
    return true;
}

// The written line (newline dropped) with a '.' after each data byte.
std::string Dotted(std::string_view line, const LogFrame& frame) {
    const size_t hash = line.rfind('#');
    const size_t start = hash + 1 + (frame.fd ? 1 : 0);   // past an FD line's flags digit
    std::string dotted(line.substr(0, start));
    for (size_t i = start; i + 1 < line.size(); i += 2) dotted += std::string(line.substr(i, 2)) + ".";
    FUZZ_CHECK(frame.rtr || dotted.size() == start + 3u * frame.DataLength());
    return dotted;
}

// Written by the writer and read again: the same frame and interface.
void CheckRewrite(const LogFrame& frame, std::string_view name) {
    char line[candump::kMaxWrittenLine];
    const size_t n = FormatCandumpLine(frame, name, line, sizeof line);
    FUZZ_CHECK(n <= sizeof line);
    FUZZ_CHECK((n != 0) == ValidInterface(name));
    if (n == 0) return;
    FUZZ_CHECK(line[n - 1] == '\n' && std::memchr(line, '\n', n - 1) == nullptr);
    LogFrame again;
    std::string_view againName;
    std::string error;
    FUZZ_CHECK(ParseCandumpLine(std::string_view(line, n - 1), &again, &againName, &error) == LineKind::kFrame);
    FUZZ_CHECK(again == frame);
    FUZZ_CHECK(againName == name);
    if (!frame.rtr) {
        const std::string dotted = Dotted(std::string_view(line, n - 1), frame);
        LogFrame fromDotted;
        FUZZ_CHECK(ParseCandumpLine(dotted, &fromDotted, nullptr, &error) == LineKind::kFrame);
        FUZZ_CHECK(fromDotted == frame);
    }
    // The short buffer is refused, not overrun.
    FUZZ_CHECK(FormatCandumpLine(frame, name, line, name.size() + candump::kMaxWrittenLine - candump::kMaxInterface - 1) == 0);
}

// One line on its own, as the model reads it.
LogEntry ModelEntry(std::string_view line, size_t number) {
    LogEntry entry;
    entry.line = number;
    if (line.size() > kLongLine) {
        entry.kind = LineKind::kBad;
        return entry;
    }
    std::string_view name;
    entry.kind = ParseCandumpLine(line, &entry.frame, &name, &entry.error);
    if (entry.kind == LineKind::kBad) FUZZ_CHECK(!entry.error.empty());
    if (entry.kind == LineKind::kFrame) {
        FUZZ_CHECK(ValidFrame(entry.frame));
        FUZZ_CHECK(!name.empty() && name.data() >= line.data() && name.data() + name.size() <= line.data() + line.size());
        FUZZ_CHECK(name.find(' ') == std::string_view::npos && name.find('\t') == std::string_view::npos);
        FUZZ_CHECK(ValidInterface(name));
        entry.interface.assign(name);
        CheckRewrite(entry.frame, name);
    }
    return entry;
}

// A frame line with its interface field replaced by `other` (no blank in it)
// reads only when `other` is an interface name, and then to the same frame.
void CheckOtherInterface(std::string_view line, std::string_view name, const LogFrame& frame, std::string_view other) {
    const size_t at = static_cast<size_t>(name.data() - line.data());
    const std::string changed = std::string(line.substr(0, at)) + std::string(other) + std::string(line.substr(at + name.size()));
    LogFrame read;
    std::string error;
    const LineKind kind = ParseCandumpLine(changed, &read, nullptr, &error);
    FUZZ_CHECK((kind == LineKind::kFrame) == ValidInterface(other));
    if (kind == LineKind::kFrame) FUZZ_CHECK(read == frame);
}

// The interface field with each byte value in turn put into it: the rule
// character by character, at the front, in the middle and at the end.
void CheckInterfaceRule(std::string_view line) {
    LogFrame frame;
    std::string_view name;
    std::string error;
    if (line.size() > kLongLine || ParseCandumpLine(line, &frame, &name, &error) != LineKind::kFrame) return;
    for (int c = 1; c < 256; ++c) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const std::string byte(1, static_cast<char>(c));
        CheckOtherInterface(line, name, frame, byte + std::string(name));
        CheckOtherInterface(line, name, frame, std::string(name.substr(0, 1)) + byte + std::string(name.substr(1)));
        CheckOtherInterface(line, name, frame, std::string(name) + byte);
    }
    CheckOtherInterface(line, name, frame, std::string(kNameMax, 'n'));
    CheckOtherInterface(line, name, frame, std::string(kNameMax + 1, 'n'));
}

std::vector<LogEntry> ModelEntries(const std::string& text) {
    std::vector<LogEntry> entries;
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        LogEntry entry = ModelEntry(line, ++number);
        if (entry.kind == LineKind::kFrame && entries.size() < kRuleChecksPerText) CheckInterfaceRule(line);
        if (entry.kind != LineKind::kEmpty) entries.push_back(std::move(entry));
        start = end + 1;
    }
    return entries;
}

void CheckReader(const std::string& text) {
    const std::vector<LogEntry> model = ModelEntries(text);
    std::FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    FUZZ_CHECK(file != nullptr);
    CandumpLogReader reader(file);
    LogEntry entry;
    size_t count = 0;
    while (reader.Next(&entry)) {
        FUZZ_CHECK(count < model.size());
        const LogEntry& want = model[count++];
        FUZZ_CHECK(entry.line == want.line && entry.kind == want.kind);
        if (entry.kind == LineKind::kFrame) FUZZ_CHECK(entry.frame == want.frame && entry.interface == want.interface);
        if (entry.kind == LineKind::kBad) FUZZ_CHECK(!entry.error.empty());
    }
    FUZZ_CHECK(!reader.ReadFailed());
    FUZZ_CHECK(count == model.size());
    std::fclose(file);
}

LogFrame RandomFrame(FuzzedDataProvider& in) {
    LogFrame f;
    f.time.seconds = in.ConsumeIntegralInRange<int64_t>(0, 999999999999999999);
    f.time.micros = in.ConsumeIntegralInRange<uint32_t>(0, 999999);
    const int kind = in.ConsumeIntegralInRange(0, 3);   // standard, extended, remote, error
    f.error = kind == 3;
    f.ext = kind == 1 || (kind == 2 && in.ConsumeBool());
    f.rtr = kind == 2;
    f.id = in.ConsumeIntegral<uint32_t>() & (f.ext || f.error ? 0x1FFFFFFFu : 0x7FFu);
    f.dlc = f.error ? 8 : in.ConsumeIntegralInRange<uint8_t>(0, 8);
    if (!f.rtr)
        for (uint8_t i = 0; i < f.dlc; ++i) f.data[i] = in.ConsumeIntegral<uint8_t>();
    return f;
}

}  // namespace

// The first byte chooses: random frames written and read back, or text for the
// reader (repeated a number of times given by the second byte, so that lines
// cross the reader's 64 KiB buffer and exceed 4096 characters).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 8192) return 0;
    if (data[0] == 'F') {
        FuzzedDataProvider in(data + 1, size - 1);
        while (in.remaining_bytes() > 0) {
            const LogFrame frame = RandomFrame(in);
            FUZZ_CHECK(ValidFrame(frame));
            const int pick = in.ConsumeIntegralInRange(0, 2);
            const std::string name = pick == 0 ? "can0" : pick == 1 ? "vcan12_x" : in.ConsumeRandomLengthString(20);
            CheckRewrite(frame, name);
            if (!name.empty()) FUZZ_CHECK(ValidInterface(InterfaceName(name)));
        }
        return 0;
    }
    const size_t repeat = data[0] == 'M' ? 1 + data[1] % 64 : 1;
    const std::string piece(reinterpret_cast<const char*>(data) + 2, size - 2);
    std::string text;
    for (size_t i = 0; i < repeat; ++i) text += piece;
    if (!text.empty()) CheckReader(text);
    return 0;
}
