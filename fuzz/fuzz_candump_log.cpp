// The candump log format. Random text read line by line: the file reader gives
// exactly what a model gets by splitting the text at newlines and parsing each
// line alone (line numbers, kinds, frames, interfaces; a line above 4096
// characters is bad), and nothing reads outside the text. Every accepted line
// holds a bounded frame; written again by the writer it reads back to the same
// fields. Random frames written and read back are unchanged.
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

bool ValidFrame(const LogFrame& f) {
    if (f.dlc > 8 || f.time.micros > 999999 || f.time.seconds < 0) return false;
    if (f.error) return !f.ext && !f.rtr && f.dlc == 8 && f.id <= 0x1FFFFFFFu;
    return f.id <= (f.ext ? 0x1FFFFFFFu : 0x7FFu);
}

bool ValidInterface(std::string_view name) {
    if (name.empty() || name.size() > candump::kMaxInterface) return false;
    for (char c : name)
        if (c <= ' ' || c > '~') return false;
    return true;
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
        entry.interface.assign(name);
        CheckRewrite(entry.frame, name);
    }
    return entry;
}

std::vector<LogEntry> ModelEntries(const std::string& text) {
    std::vector<LogEntry> entries;
    size_t start = 0;
    size_t number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        LogEntry entry = ModelEntry(std::string_view(text).substr(start, end - start), ++number);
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
            CheckRewrite(frame, in.ConsumeBool() ? "can0" : "vcan12_x");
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
