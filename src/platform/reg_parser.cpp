// Reader of registry-editor (.reg) files into the configuration store.
#include "platform/reg_parser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

namespace qbx::config {

namespace {

// Turns the bytes of one .reg file into changes to a Store and a list of Problems. LoadRegFile
// reads the bytes, ParseRegText decodes them to UTF-8, and a RegParser takes the lines from a
// LineReader, joins continued ones and passes each to the section or value handler. A section line
// sets the key and state that the value lines after it depend on, so lines are handled strictly in
// file order. Changes reach the store line by line; a later problem does not undo them. The syntax
// functions only return false with an error text, and RegParser adds the file and line.
constexpr std::string_view kHeaderV5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderV4 = "REGEDIT4";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr uint32_t kReplacementCharacter = 0xFFFD;
constexpr int kMaxHexDigits = 8;
constexpr size_t kReadChunk = 16 * 1024;

// ---- text decoding ----------------------------------------------------------

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Three bytes hold 4 + 6 + 6 bits: U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The decoder passes at most U+10FFFF, the highest value a surrogate pair can form, so
        // four bytes are enough and the lead byte is at most F4.
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// UTF-16 text without its byte-order mark; lone surrogates become U+FFFD.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian, bool* oddLength) {
    // The integer division drops a stray last byte; oddLength, which may be null, tells the caller
    // about it.
    size_t units = bytes.size() / 2;
    if (oddLength) *oddLength = bytes.size() % 2 != 0;
    auto unitAt = [&](size_t i) {
        // The casts to uint8_t come first because char may be signed: a byte such as 0xFF would
        // otherwise widen to a negative number and spoil the other half of the unit.
        auto b0 = static_cast<uint8_t>(bytes[2 * i]), b1 = static_cast<uint8_t>(bytes[2 * i + 1]);
        return bigEndian ? (uint32_t{b0} << 8 | b1) : (uint32_t{b1} << 8 | b0);
    };
    std::string text;
    text.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t unit = unitAt(i);
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(unitAt(i + 1))) {
            // A pair carries 10 bits in each half, counted from 0x10000: D83D DE00 gives 0x10000 +
            // 0xF400 + 0x200 = U+1F600.
            AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (unitAt(i + 1) - 0xDC00));
            // The low half is used up here; without this step it would be decoded again as a lone
            // surrogate.
            ++i;
        } else {
            bool lone = IsHighSurrogate(unit) || IsLowSurrogate(unit);
            AppendUtf8(text, lone ? kReplacementCharacter : unit);
        }
    }
    return text;
}

// ---- small text helpers -----------------------------------------------------

std::string_view TrimLeft(std::string_view text) {
    size_t start = text.find_first_not_of(" \t");
    return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

std::string_view Trim(std::string_view text) {
    text = TrimLeft(text);
    // The carriage return is stripped only at the right end, which is how CRLF files lose it:
    // LineReader splits at the line feed alone.
    size_t end = text.find_last_not_of(" \t\r");
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size test comes first so that a text shorter than the prefix is refused before anything
    // is compared.
    return text.size() >= prefix.size() && FoldCase(text.substr(0, prefix.size())) == FoldCase(prefix);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
bool ParseHexNumber(std::string_view digits, int maxDigits, uint32_t* number) {
    // With at most 8 digits the shifts below fill 32 bits and lose none. Signs, blanks and a "0x"
    // prefix are refused because they are not hex digits.
    if (digits.empty() || digits.size() > static_cast<size_t>(maxDigits)) return false;
    uint32_t result = 0;
    for (char c : digits) {
        int digit = HexDigit(c);
        if (digit < 0) return false;
        // Each digit moves the earlier ones up by four bits: "1f4" goes 0x1, 0x1F, 0x1F4, which is
        // 500.
        result = result << 4 | static_cast<uint32_t>(digit);
    }
    *number = result;
    return true;
}

bool IsSectionLine(std::string_view line) { return !line.empty() && line.front() == '['; }
bool IsCommentLine(std::string_view line) { return !line.empty() && line.front() == ';'; }

// ---- value syntax -----------------------------------------------------------

// Reads a quoted text from `rest` (which starts after the opening quote) up to
// the closing quote, resolving \\ and \"; other backslashes stay as written.
bool ReadQuoted(std::string_view& rest, std::string* text) {
    for (size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        // A quote seen here is a closing one, since the escape step below consumes an escaped
        // quote together with its backslash. `rest` moves past it only on success.
        if (c == '"') {
            rest.remove_prefix(i + 1);
            return true;
        }
        // The written text C:\\dir becomes C:\dir, and C:\dir stays as it is because 'd' is not an
        // escapable character.
        if (c == '\\' && i + 1 < rest.size() && (rest[i + 1] == '\\' || rest[i + 1] == '"')) c = rest[++i];
        *text += c;
    }
    return false;
}

// Appends one byte per comma-separated token; blanks around a token are allowed. An empty list
// succeeds with no bytes. On failure the bytes read so far stay in *bytes, so the caller has to
// discard the value.
bool ParseHexBytes(std::string_view list, std::vector<uint8_t>* bytes, std::string* error) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view token = Trim(list.substr(start, end - start));
        uint32_t byte = 0;
        bool lastEmpty = token.empty() && end == list.size();   // a trailing comma
        // An empty token between two commas is an error, as in "01,,02", and so is a token of
        // three digits.
        if (!lastEmpty && !ParseHexNumber(token, 2, &byte)) {
            *error = "malformed hex value: \"" + std::string(token.substr(0, 16)) + "\" is not a byte";
            return false;
        }
        if (!lastEmpty) bytes->push_back(static_cast<uint8_t>(byte));
        // After a final comma `start` equals the list size and the loop ends, so "01,02," gives
        // two bytes.
        start = end + 1;
    }
    return true;
}

bool ParseStringData(std::string_view data, Value* value, std::string* error) {
    // Drops the opening quote. ParseValueData calls this only after seeing that quote, so `data`
    // is not empty here.
    data.remove_prefix(1);
    std::string text;
    if (!ReadQuoted(data, &text)) {
        *error = "malformed string value: missing closing quote";
        return false;
    }
    // ReadQuoted left `data` just after the closing quote, where only blanks may follow.
    if (!Trim(data).empty()) {
        *error = "malformed string value: text after the closing quote";
        return false;
    }
    *value = MakeString(value->name, text);
    return true;
}

// The digits must follow the colon directly: "dword: 1" fails because a blank is not a hex digit.
bool ParseDwordData(std::string_view digits, Value* value, std::string* error) {
    uint32_t number = 0;
    if (!ParseHexNumber(digits, kMaxHexDigits, &number)) {
        *error = "malformed dword value: expected 1 to 8 hex digits";
        return false;
    }
    *value = MakeDword(value->name, number);
    return true;
}

// hex:BYTES or hex(N):BYTES, `data` starting after "hex".
bool ParseHexData(std::string_view data, Value* value, std::string* error) {
    // Plain "hex:" means binary; a number in parentheses replaces this type below, so "hex(b):"
    // stores type 11.
    value->type = kTypeBinary;
    if (!data.empty() && data.front() == '(') {
        size_t close = data.find(')');
        if (close == std::string_view::npos ||
            !ParseHexNumber(data.substr(1, close - 1), kMaxHexDigits, &value->type)) {
            *error = "malformed hex value: bad type in \"hex(...)\"";
            return false;
        }
        // Skips the parenthesised type so that both forms continue at the colon. "hex()" has
        // already failed, as an empty number is refused.
        data.remove_prefix(close + 1);
    }
    if (data.empty() || data.front() != ':') {
        *error = "malformed hex value: missing ':'";
        return false;
    }
    value->data.clear();
    return ParseHexBytes(data.substr(1), &value->data, error);
}

// A word followed by ':' that is not a known type, or anything else.
std::string UnknownDataMessage(std::string_view data) {
    size_t colon = data.find(':');
    std::string_view word = data.substr(0, colon);
    // The length and character limits keep arbitrary text out of the message: "qword:5" is
    // reported as unknown type "qword", while "some text:5" gets the general message because of
    // its blank.
    bool isWord = colon != std::string_view::npos && colon > 0 && colon <= 16 &&
                  word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789()") ==
                      std::string_view::npos;
    if (isWord) return "unknown value type \"" + std::string(word) + "\"";
    return "malformed value data: expected \"text\", dword:, hex: or -";
}

// Chooses the parser by how the data begins. The name in *value must be set beforehand, because
// the string and dword parsers build a new Value from it. The deletion mark "-" is not accepted
// here; HandleValue deals with it first.
bool ParseValueData(std::string_view data, Value* value, std::string* error) {
    if (data.empty()) {
        *error = "missing value data after '='";
        return false;
    }
    if (data.front() == '"') return ParseStringData(data, value, error);
    if (StartsWithNoCase(data, "dword:")) return ParseDwordData(data.substr(6), value, error);
    // Only "hex" is cut off, so ParseHexData sees the ':' or '(' that tells the two forms apart.
    if (StartsWithNoCase(data, "hex:") || StartsWithNoCase(data, "hex("))
        return ParseHexData(data.substr(3), value, error);
    *error = UnknownDataMessage(data);
    return false;
}

// "name"= or @=; leaves `rest` after the '='.
bool ParseValueName(std::string_view& rest, std::string* name, std::string* error) {
    // The name stays empty for '@', and an empty name stands for the key's default value.
    if (!rest.empty() && rest.front() == '@') {
        rest.remove_prefix(1);
    } else if (!rest.empty() && rest.front() == '"') {
        rest.remove_prefix(1);
        if (!ReadQuoted(rest, name)) {
            *error = "malformed value name: missing closing quote";
            return false;
        }
    } else {
        *error = "malformed line: expected [KEY], \"name\"=value or @=value";
        return false;
    }
    rest = TrimLeft(rest);
    if (rest.empty() || rest.front() != '=') {
        *error = "malformed value line: missing '=' after the name";
        return false;
    }
    // Trimming here lets the caller compare the data with "-" directly and allows blanks around
    // the '='.
    rest = Trim(rest.substr(1));
    return true;
}

// ---- lines ------------------------------------------------------------------

// Physical lines of the text, numbered from 1, without their line ends.
class LineReader {
public:
    // Keeps only a view, so the text must outlive the reader and the lines it hands out.
    explicit LineReader(std::string_view text) : text_(text) {}
    bool Next(std::string_view* line) {
        // A text that ends in a line feed yields no extra empty line after it. For a last line
        // without one, pos_ ends up one past the size, which this test also covers.
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        *line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        ++number_;
        return true;
    }
    int Number() const { return number_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    int number_ = 0;
};

// Decides what happens to value lines: kNone (no key line yet) and kDeleted report each one, kOpen
// applies it to key_, and kInvalid drops it silently because the key line was already reported.
enum class Section { kNone, kOpen, kDeleted, kInvalid };

class RegParser {
public:
    RegParser(const std::string& file, Store& store, std::vector<Problem>& problems)
        : file_(file), store_(store), problems_(problems) {}

    void Parse(std::string_view text) {
        LineReader reader(text);
        std::string_view physical;
        while (reader.Next(&physical)) {
            // Trimming comes before the test for a final backslash, so blanks after that backslash
            // do not stop the line from continuing.
            std::string_view line = Trim(physical);
            if (line.empty()) continue;
            // Taken before any joining, which advances the reader; a continued value is thus
            // reported at its first line.
            int number = reader.Number();
            if (line.size() > kMaxRegLineLength) {
                ReportTooLong(number);
                continue;
            }
            if (IsSectionLine(line) || IsCommentLine(line) || line.back() != '\\') {
                HandleLine(line, number);
                continue;
            }
            std::string joined;
            if (JoinContinued(reader, line, &joined)) HandleLine(joined, number);
            else ReportTooLong(number);
        }
    }

private:
    // Joins a line ending in '\' with the lines that continue it; false (all
    // of them consumed) when the result would be too long.
    static bool JoinContinued(LineReader& reader, std::string_view line, std::string* joined) {
        bool fits = true;
        std::string_view next;
        for (;;) {
            bool continues = !line.empty() && line.back() == '\\';
            if (continues) line.remove_suffix(1);
            // Once false, `fits` stays false, but the loop runs on to consume the remaining
            // pieces. Stopping early would leave them to be parsed as lines of their own.
            fits = fits && joined->size() + line.size() <= kMaxRegLineLength;
            if (fits) joined->append(line);
            // Also ends when the text runs out after a backslash; what was joined so far is then
            // handled as the line.
            if (!continues || !reader.Next(&next)) break;
            line = Trim(next);
        }
        return fits;
    }

    void HandleLine(std::string_view line, int number) {
        // The first line that gets here decides, so a comment above the header counts as a missing
        // header. The line is still processed as usual afterwards.
        if (!headerChecked_) CheckHeader(line, number);
        if (line == kHeaderV5 || line == kHeaderV4 || IsCommentLine(line)) return;
        // UTF-16 text without a byte-order mark is taken as single bytes and typically lands here,
        // since its ASCII characters carry zero bytes.
        if (line.find('\0') != std::string_view::npos)
            Report(number, "malformed line: contains a NUL character");
        else if (IsSectionLine(line))
            HandleSection(line, number);
        else
            HandleValue(line, number);
    }

    void CheckHeader(std::string_view line, int number) {
        headerChecked_ = true;
        if (line != kHeaderV5 && line != kHeaderV4)
            Report(number, "missing header: the file should begin with \"" + std::string(kHeaderV5) +
                               "\" or \"" + std::string(kHeaderV4) + "\"");
    }

    void HandleSection(std::string_view line, int number) {
        section_ = Section::kInvalid;
        if (line.back() != ']') return Report(number, "malformed key line: missing ']'");
        std::string_view path = line.substr(1, line.size() - 2);
        bool remove = !path.empty() && path.front() == '-';
        if (remove) path.remove_prefix(1);
        if (KeyDepth(path) > kMaxKeyDepth) return ReportTooDeep(number);
        std::string normalized = NormalizeKeyPath(path);
        if (normalized.empty()) return ReportRoot(path, number);
        if (remove) return DeleteSection(path, normalized, number);
        store_.CreateKey(path, number);
        key_ = std::string(path);
        section_ = Section::kOpen;
    }

    void ReportRoot(std::string_view path, int number) {
        if (path.empty() || path.front() == '\\') return Report(number, "malformed key line: no key name");
        // Without a backslash find returns npos, and min turns that into the whole path. The name
        // is cut to 64 characters to keep the message short.
        std::string_view root = path.substr(0, std::min(path.find('\\'), path.size()));
        Report(number, "unknown root key \"" + std::string(root.substr(0, 64)) + "\"");
    }

    void ReportTooDeep(int number) {
        Report(number, "key too deep: more than " + std::to_string(kMaxKeyDepth) +
                           " names below the root key");
    }

    void DeleteSection(std::string_view path, const std::string& normalized, int number) {
        // A normalized path without a backslash is a root by itself. The section stays invalid
        // then, so its values are dropped without reports.
        if (normalized.find('\\') == std::string::npos) return Report(number, "a root key cannot be deleted");
        store_.DeleteKey(path);
        section_ = Section::kDeleted;
    }

    void HandleValue(std::string_view line, int number) {
        std::string error;
        Value value;
        value.line = number;
        // Moves `line` past the '=', leaving only the data. The syntax of the name is checked
        // before the section state, so a malformed line is reported even below a deleted or
        // invalid key.
        if (!ParseValueName(line, &value.name, &error)) return Report(number, error);
        if (section_ == Section::kNone) return Report(number, "value outside of a key section");
        if (section_ == Section::kDeleted) return Report(number, "value below a deleted key is ignored");
        if (section_ == Section::kInvalid) return;   // reported with its key line
        if (line == "-") {
            store_.DeleteValue(key_, value.name);
            return;
        }
        if (!ParseValueData(line, &value, &error)) return Report(number, error);
        // Set again because the string and dword parsers replace the whole Value, including the
        // line stored above.
        value.line = number;
        store_.SetValue(key_, std::move(value));
    }

    void ReportTooLong(int line) {
        Report(line, "line too long (more than " + std::to_string(kMaxRegLineLength) + " characters)");
    }

    void Report(int line, std::string message) {
        // Counts from firstProblem_ since the list may already hold problems of other files. After
        // 1000 problems one closing notice is added, and later ones are dropped while parsing
        // continues.
        if (problems_.size() - firstProblem_ < kMaxProblemsPerFile) {
            problems_.push_back({file_, line, std::move(message)});
        } else if (!capReported_) {
            problems_.push_back({file_, line, "too many problems: later ones are not reported"});
            capReported_ = true;
        }
    }

    const std::string& file_;
    Store& store_;
    std::vector<Problem>& problems_;
    // Must stay declared after problems_: members are initialised in declaration order, and this
    // reads the list's size.
    size_t firstProblem_ = problems_.size();
    bool capReported_ = false;
    bool headerChecked_ = false;
    Section section_ = Section::kNone;
    std::string key_;
};

// The C library's text for an errno value, thread-safe on every system.
std::string ErrorText(int error) {
    return std::generic_category().message(error);
}

}  // namespace

std::string DecodeRegText(std::string_view bytes, bool* oddLength) {
    if (oddLength) *oddLength = false;
    // For an input shorter than the mark, substr returns what there is and the comparison simply
    // fails.
    if (bytes.substr(0, 2) == kUtf16LeBom) return DecodeUtf16(bytes.substr(2), false, oddLength);
    if (bytes.substr(0, 2) == kUtf16BeBom) return DecodeUtf16(bytes.substr(2), true, oddLength);
    if (bytes.substr(0, 3) == kUtf8Bom) bytes.remove_prefix(3);
    // Anything without a UTF-16 mark is copied as it stands; its UTF-8 is not checked.
    return std::string(bytes);
}

void ParseRegText(std::string_view bytes, const std::string& fileName, Store& store,
                  std::vector<Problem>& problems) {
    bool oddLength = false;
    std::string text = DecodeRegText(bytes, &oddLength);
    if (oddLength) problems.push_back({fileName, 0, "odd number of bytes in UTF-16 text: the last byte is ignored"});
    RegParser(fileName, store, problems).Parse(text);
}

bool ReadRegFile(const std::string& path, std::string* bytes, std::string* error) {
    // Closes the file on every return path; the deleter is not called when fopen gave null.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        *error = ErrorText(errno);
        return false;
    }
    bytes->clear();
    char chunk[kReadChunk];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // Checked before appending, so *bytes never grows beyond the limit. After a failure it may
        // still hold the part read so far.
        if (bytes->size() + got > kMaxRegFileBytes) {
            *error = "file is larger than " + std::to_string(kMaxRegFileBytes / (1024 * 1024)) + " MiB";
            return false;
        }
        bytes->append(chunk, got);
    }
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart.
    if (std::ferror(file.get())) {
        *error = ErrorText(errno);
        return false;
    }
    return true;
}

bool LoadRegFile(const std::string& path, Store& store, std::vector<Problem>& problems,
                 std::string* error) {
    std::string bytes;
    // The whole file is read before parsing starts, so a read error halfway through changes
    // nothing in the store.
    if (!ReadRegFile(path, &bytes, error)) return false;
    ParseRegText(bytes, path, store, problems);
    return true;
}

}  // namespace qbx::config
