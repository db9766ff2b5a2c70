// candump log lines: formatting, parsing and the buffered file reader/writer.
#include "candump_log.h"

#include <cstring>
#include <string>

namespace qbx::log {

namespace {

using namespace candump;

// Converts between LogFrame records and candump's one-line text form, and streams such lines to
// and from files. Writing goes from CandumpLogWriter through FormatCandumpLine straight into room
// reserved in the output buffer, which is committed once the line is complete. Reading goes from
// CandumpLogReader, which cuts its buffer into lines, to ParseCandumpLine, which peels off time,
// interface, frame and direction in that order. The parse helpers share one convention: they store
// a reason through Bad and return false, and a bad line is reported as an entry without ending the
// read.
constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kNotAnInterfaceName[] =
    "the interface field is not a device name (1 to 64 printable ASCII characters)";

// Callers rely on -1 for a character that is no hex digit: it fails their range checks without a
// separate test.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// ---- writing ------------------------------------------------------------------

// Decimal digits of `value`, at least `width` of them, at `out`; returns the count.
size_t PutDecimal(uint64_t value, int width, char* out) {
    // The largest uint64_t has 20 digits; `width` must not exceed 20 either, as the padding goes
    // into the same array.
    char digits[20];
    int count = 0;
    // The loop body runs at least once, so 0 still yields one digit. Digits come out lowest first:
    // 42 at width 6 is stored as 240000 and reversed below to 000042.
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count < width) digits[count++] = '0';
    for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    return static_cast<size_t>(count);
}

// Highest digit first: 0x123 with 3 digits is shifted by 8, 4 and 0. Bits above the requested
// digits are dropped, so callers mask the value to fit.
size_t PutHex(uint32_t value, size_t digits, char* out) {
    for (size_t i = 0; i < digits; ++i) out[i] = kHexUpper[(value >> (4 * (digits - 1 - i))) & 0xF];
    return digits;
}

size_t PutTime(const LogTime& time, char* out) {
    size_t n = 0;
    out[n++] = kTimeOpen;
    // A time before the epoch is written as 0 seconds, since the format has no sign and the cast
    // would make a huge number of it.
    uint64_t seconds = time.seconds < 0 ? 0 : static_cast<uint64_t>(time.seconds);
    n += PutDecimal(seconds, kSecondsWidth, out + n);
    out[n++] = kFractionPoint;
    // The zero padding matters: 250 microseconds must read .000250, not .250.
    n += PutDecimal(time.micros % kMicrosPerSecond, kMicrosDigits, out + n);
    out[n++] = kTimeClose;
    return n;
}

size_t PutFrame(const LogFrame& frame, char* out) {
    size_t n = 0;
    // The extended and remote flags are not part of the written identifier, but the error flag is
    // left in: ParseId tells an error frame from an extended one by that bit, as in 20000288.
    if (frame.error || frame.ext) n += PutHex(frame.CanId() & ~(socketcan::kEffFlag | socketcan::kRtrFlag),
                                              kExtendedIdDigits, out);
    else n += PutHex(frame.id & socketcan::kSffMask, kStandardIdDigits, out);
    out[n++] = kIdDelimiter;
    uint8_t len = frame.dlc > socketcan::kMaxDataBytes ? socketcan::kMaxDataBytes : frame.dlc;
    // Error frames skip this branch and the remote one, so they are written as plain data bytes
    // whatever their other flags say.
    if (frame.fd && !frame.error) {
        out[n++] = kIdDelimiter;
        out[n++] = kHexUpper[frame.FdFlags()];   // FDF with BRS and ESI, as candump -L writes them
        len = static_cast<uint8_t>(frame.WireLength());   // at most 64
    } else if (frame.rtr && !frame.error) {
        out[n++] = kRemoteMarker;
        // Length 0 is written as a bare 'R', which ParseRemote accepts. The clamp above keeps the
        // length at 8 or less, so one digit is enough.
        if (len != 0) out[n++] = static_cast<char>('0' + len);
        return n;
    }
    for (uint8_t i = 0; i < len; ++i) {
        out[n++] = kHexUpper[frame.data[i] >> 4];
        out[n++] = kHexUpper[frame.data[i] & 0xF];
    }
    return n;
}

// A character that may stand in the interface field: printable ASCII, no blank.
// Control and non-ASCII bytes are refused, so a log cannot carry terminal
// escape sequences to the screen.
bool IsNameCharacter(char c) { return c > ' ' && c <= '~'; }

// ---- reading ------------------------------------------------------------------

bool Bad(std::string* error, const char* reason) {
    // `error` may be null when the caller wants no reason.
    if (error) *error = reason;
    return false;
}

// "(seconds.fraction)" at the start of `text`; advances it past the ')'.
bool ParseTime(std::string_view* text, LogTime* time, std::string* error) {
    // Works on a copy, so *text is advanced only when the whole stamp is good.
    std::string_view t = *text;
    if (t.empty() || t[0] != kTimeOpen) return Bad(error, "the line does not begin with '(' and a time stamp");
    size_t i = 1;
    uint64_t seconds = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // The first digit sits at index 1, so this lets exactly kMaxSecondsDigits digits through.
        if (i > static_cast<size_t>(kMaxSecondsDigits)) return Bad(error, "the time stamp has too many digits");
        seconds = seconds * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    // i == 1 means there was no digit between '(' and the point.
    if (i == 1 || i >= t.size() || t[i] != kFractionPoint) return Bad(error, "the time stamp is not SECONDS.MICROSECONDS");
    size_t fractionStart = ++i;
    uint32_t micros = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        size_t digit = i - fractionStart;
        if (digit >= static_cast<size_t>(kMaxFractionDigits)) return Bad(error, "the time stamp has too many digits");
        // Digits past the microseconds are checked but not added, so a finer fraction is cut, not
        // rounded.
        if (digit < static_cast<size_t>(kMicrosDigits)) micros = micros * 10 + static_cast<uint32_t>(t[i] - '0');
    }
    size_t fractionDigits = i - fractionStart;
    if (fractionDigits == 0 || i >= t.size() || t[i] != kTimeClose)
        return Bad(error, "the time stamp is not SECONDS.MICROSECONDS");
    // Scales a short fraction up to microseconds: ".25" reads as 25 and is multiplied by ten four
    // times, giving 250000.
    for (size_t d = fractionDigits; d < static_cast<size_t>(kMicrosDigits); ++d) micros *= 10;
    time->seconds = static_cast<int64_t>(seconds);
    time->micros = micros;
    text->remove_prefix(i + 1);
    return true;
}

// The next blank-separated field of `text`; advances past it.
std::string_view NextField(std::string_view* text) {
    // At the end of the text the field comes back empty, which callers use as the sign that
    // nothing is left.
    size_t start = 0;
    while (start < text->size() && IsBlank((*text)[start])) ++start;
    size_t end = start;
    while (end < text->size() && !IsBlank((*text)[end])) ++end;
    std::string_view field = text->substr(start, end - start);
    text->remove_prefix(end);
    return field;
}

bool ParseId(std::string_view digits, LogFrame* frame, std::string* error) {
    // The number of digits, not the value, tells the two kinds apart: 123 is standard, 00000123 is
    // extended with the same number. Eight digits also just fill the 32 bits of `id`.
    if (digits.size() != kStandardIdDigits && digits.size() != kExtendedIdDigits)
        return Bad(error, "the identifier must have 3 hex digits (standard) or 8 (extended)");
    uint32_t id = 0;
    for (char c : digits) {
        int value = HexValue(c);
        if (value < 0) return Bad(error, "the identifier is not hexadecimal");
        id = id << 4 | static_cast<uint32_t>(value);
    }
    if (digits.size() == kStandardIdDigits) {
        // Three hex digits reach FFF, beyond the 11 bits of a standard identifier.
        if (id > socketcan::kSffMask) return Bad(error, "a standard identifier must not exceed 7FF");
        frame->id = id;
        return true;
    }
    if (id & (socketcan::kEffFlag | socketcan::kRtrFlag))
        return Bad(error, "an extended identifier must not exceed 1FFFFFFF");
    // With the error flag set, the remaining bits are the error classes and the frame counts as
    // neither standard nor extended data; 20000288 becomes an error frame with id 288.
    frame->error = (id & socketcan::kErrFlag) != 0;
    frame->ext = !frame->error;
    frame->id = id & socketcan::kEffMask;
    return true;
}

bool ParseRemote(std::string_view rest, LogFrame* frame, std::string* error) {
    if (frame->error) return Bad(error, "an error frame cannot be a remote frame");
    frame->rtr = true;
    // A bare 'R' leaves dlc at the value a new LogFrame has.
    if (rest.empty()) return true;
    if (rest.size() != 1 || rest[0] < '0' || rest[0] > '8')
        return Bad(error, "a remote frame takes at most one length digit 0 to 8 after 'R'");
    frame->dlc = static_cast<uint8_t>(rest[0] - '0');
    return true;
}

// "_X" after eight data bytes: a length code 9 to F, dropped.
bool ParseDlcSuffix(std::string_view rest, int count, std::string* error) {
    // HexValue's -1 for a non-hex character is below 9 too, so one comparison refuses both. The
    // code is checked only; the frame's dlc stays 8.
    if (count != socketcan::kMaxDataBytes || rest.size() != 2 || HexValue(rest[1]) < 9)
        return Bad(error, "'_' must follow 8 data bytes and carry a length code 9 to F");
    return true;
}

// Data bytes up to `max` (or the '_' of a classic frame) into frame->data;
// *count the bytes read, *rest what follows them ('_' and its digit, or empty).
bool ParseBytes(std::string_view data, int max, LogFrame* frame, int* count, std::string_view* rest,
                std::string* error) {
    *count = 0;
    size_t i = 0;
    // The marker stops the loop for FD frames as well; ParseFd then refuses what is left.
    while (i < data.size() && data[i] != kDlcMarker) {
        // Tested before each store, so a long field cannot write past the `max` bytes.
        if (*count == max)
            return Bad(error, max == socketcan::kMaxDataBytes ? "a frame carries at most 8 data bytes"
                                                               : "a CAN FD frame carries at most 64 data bytes");
        int high = HexValue(data[i]);
        // An odd digit at the end has no partner and gives -1, which is refused below.
        int low = i + 1 < data.size() ? HexValue(data[i + 1]) : -1;
        if (high < 0 || low < 0) return Bad(error, "the data are not pairs of hex digits");
        frame->data[(*count)++] = static_cast<uint8_t>(high << 4 | low);
        i += 2;
        // One separator may follow each pair, so 1122 and 11.22 (with '.' as the separator) read
        // alike.
        if (i < data.size() && data[i] == kByteSeparator) ++i;
    }
    *rest = data.substr(i);
    return true;
}

bool ParseData(std::string_view data, LogFrame* frame, std::string* error) {
    int count = 0;
    std::string_view rest;
    if (!ParseBytes(data, socketcan::kMaxDataBytes, frame, &count, &rest, error)) return false;
    if (!rest.empty() && !ParseDlcSuffix(rest, count, error)) return false;
    // ParseId has already set frame->error, which is why the identifier must be parsed before the
    // data.
    if (frame->error && count != socketcan::kErrorFrameBytes) return Bad(error, "an error frame carries 8 data bytes");
    frame->dlc = static_cast<uint8_t>(count);
    return true;
}

// After "##": the flags digit and the data of a CAN FD frame.
bool ParseFd(std::string_view text, LogFrame* frame, std::string* error) {
    if (frame->error) return Bad(error, "an error frame cannot be a CAN FD frame");
    // Empty text maps to -1 and fails the same check, so the substr(1) below always has a
    // character to skip.
    const int flags = text.empty() ? -1 : HexValue(text[0]);
    if (flags < 0 || flags > kMaxFdFlags)
        return Bad(error, "'##' must be followed by a flags digit 0 to 7 (1 bit-rate switch, 2 error state indicator)");
    int count = 0;
    std::string_view rest;
    if (!ParseBytes(text.substr(1), socketcan::kMaxFdDataBytes, frame, &count, &rest, error)) return false;
    if (!rest.empty()) return Bad(error, "a CAN FD frame takes no '_' length code");
    // FD lengths above 8 come in steps, so 9 bytes are refused. The temporary string lives until
    // Bad has copied it.
    if (!IsCanFdLength(static_cast<unsigned>(count)))
        return Bad(error, ("a CAN FD frame carries 0 to 8, 12, 16, 20, 24, 32, 48 or 64 data bytes, not " +
                           std::to_string(count)).c_str());
    frame->fd = true;
    // Digit 3 sets both flags; the bit worth 4 is accepted but not stored.
    frame->brs = (flags & socketcan::kFdBrs) != 0;
    frame->esi = (flags & socketcan::kFdEsi) != 0;
    // dlc holds the length code here, not the byte count: 12 bytes give 9 and 64 give 15.
    // WireLength is what turns it back into bytes.
    frame->dlc = CanFdDlc(static_cast<unsigned>(count));
    return true;
}

LineKind ParseFrameField(std::string_view field, LogFrame* frame, std::string* error) {
    size_t delimiter = field.find(kIdDelimiter);
    // The comma stores the reason first and then yields kBad, since Bad itself returns a bool.
    if (delimiter == std::string_view::npos) return Bad(error, "missing '#' after the identifier"), LineKind::kBad;
    if (!ParseId(field.substr(0, delimiter), frame, error)) return LineKind::kBad;
    std::string_view rest = field.substr(delimiter + 1);
    bool ok = false;
    // A second '#' right after the first marks an FD frame: 123##1AB leaves "#1AB" here. It must
    // be tested before the data, where '#' is no hex digit. An empty rest, as in "123#", falls
    // through to ParseData and is a frame of 0 bytes.
    if (!rest.empty() && rest[0] == kIdDelimiter) ok = ParseFd(rest.substr(1), frame, error);
    else if (!rest.empty() && (rest[0] == kRemoteMarker || rest[0] == 'r')) ok = ParseRemote(rest.substr(1), frame, error);
    else ok = ParseData(rest, frame, error);
    return ok ? LineKind::kFrame : LineKind::kBad;
}

// The direction letter is optional; it is checked but not passed on, as there is nothing in the
// call to store it in.
bool ParseDirection(std::string_view rest, std::string* error) {
    std::string_view direction = NextField(&rest);
    if (direction.empty()) return true;
    if ((direction != "R" && direction != "T" && direction != "r" && direction != "t") || !NextField(&rest).empty())
        return Bad(error, "unexpected text after the frame");
    return true;
}

}  // namespace

bool IsInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > kMaxInterface) return false;
    for (char c : name)
        if (!IsNameCharacter(c)) return false;
    return true;
}

size_t FormatCandumpLine(const LogFrame& frame, std::string_view interface, char* out, size_t capacity) {
    // kMaxWrittenLine allows for a name of kMaxInterface characters, so a shorter name needs that
    // much less room. A return of 0 means nothing was written.
    if (!out || !IsInterfaceName(interface) || capacity < interface.size() + kMaxWrittenLine - kMaxInterface) return 0;
    size_t n = PutTime(frame.time, out);
    out[n++] = kFieldSeparator;
    std::memcpy(out + n, interface.data(), interface.size());
    n += interface.size();
    out[n++] = kFieldSeparator;
    n += PutFrame(frame, out + n);
    // The line ends with a newline and no terminating null; the returned count includes the
    // newline.
    out[n++] = '\n';
    return n;
}

LineKind ParseCandumpLine(std::string_view line, LogFrame* frame, std::string_view* interface, std::string* error) {
    while (!line.empty() && (line.back() == '\r' || IsBlank(line.back()))) line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (line.empty()) return LineKind::kEmpty;
    // Parsed into a local first, so *frame and *interface change only for a good line.
    LogFrame parsed;
    if (!ParseTime(&line, &parsed.time, error)) return LineKind::kBad;
    // NextField would also accept a name glued to the ')', so the blank is required here.
    if (line.empty() || !IsBlank(line[0])) return Bad(error, "missing blank after the time stamp"), LineKind::kBad;
    std::string_view name = NextField(&line);
    std::string_view field = NextField(&line);
    if (name.empty() || field.empty()) return Bad(error, "missing interface or frame"), LineKind::kBad;
    if (!IsInterfaceName(name)) return Bad(error, kNotAnInterfaceName), LineKind::kBad;
    LineKind kind = ParseFrameField(field, &parsed, error);
    // `line` now holds just what follows the frame field.
    if (kind == LineKind::kFrame && !ParseDirection(line, error)) return LineKind::kBad;
    if (kind != LineKind::kFrame) return kind;
    if (frame) *frame = parsed;
    // A view into the caller's text, valid only as long as that text is.
    if (interface) *interface = name;
    return kind;
}

// The result always passes IsInterfaceName: the name is cut to kMaxInterface, "my can" becomes
// "my_can" and an empty name becomes "-".
std::string InterfaceName(std::string_view deviceName) {
    std::string name(deviceName.substr(0, kMaxInterface));
    for (char& c : name)
        if (!IsNameCharacter(c)) c = '_';
    return name.empty() ? "-" : name;
}

// ---- CandumpLogWriter ---------------------------------------------------------

CandumpLogWriter::CandumpLogWriter(std::FILE* out, std::string_view interface)
    : file_(out), interface_(InterfaceName(interface)) {}

bool CandumpLogWriter::WriteFrom(const LogFrame& frame, std::string_view interface) {
    // Reserves for the longest line before the real length is known; the Commit below takes just
    // the bytes used.
    char* room = file_.Reserve(kMaxWrittenLine);
    if (!room) return false;
    size_t n = FormatCandumpLine(frame, interface, room, kMaxWrittenLine);
    // A name that IsInterfaceName refuses ends here; nothing is committed, so the buffer keeps
    // only whole lines.
    if (n == 0) return false;
    file_.Commit(n);
    ++lines_;
    return true;
}

// ---- CandumpLogReader ---------------------------------------------------------

CandumpLogReader::CandumpLogReader(std::FILE* in) : in_(in), buffer_(kBufferBytes) {}

bool CandumpLogReader::Refill() {
    if (eof_) return false;
    // Moves the unread tail to the front to make room behind it. Views returned by earlier
    // NextLine calls point into this buffer and are no longer valid afterwards.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // A request for 0 bytes would look like the end of the file. NextLine therefore keeps at most
    // kMaxReadLine unread bytes before calling, and the buffer must be larger than that.
    size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, in_);
    end_ += got;
    if (got == 0) {
        eof_ = true;
        // Tells a read error from a plain end of file, as fread gives 0 for both.
        readFailed_ = std::ferror(in_) != 0;
    }
    return got > 0;
}

bool CandumpLogReader::NextLine(std::string_view* line, bool* tooLong) {
    *tooLong = false;
    for (;;) {
        const char* start = buffer_.data() + begin_;
        const void* newline = std::memchr(start, '\n', end_ - begin_);
        if (newline) {
            size_t length = static_cast<size_t>(static_cast<const char*>(newline) - start);
            *line = std::string_view(start, length);
            // Steps over the newline too; a '\r' before it stays in the line and is trimmed by
            // ParseCandumpLine.
            begin_ += length + 1;
            ++lineNumber_;
            *tooLong = *tooLong || length > kMaxReadLine;
            return true;
        }
        // Only the flag remembers the dropped start; the loop goes on until the newline, so the
        // rest is not taken for a line of its own and the line numbers stay right.
        if (end_ - begin_ > kMaxReadLine) {   // drop the long line's start, keep looking for its end
            *tooLong = true;
            begin_ = end_;
        }
        if (Refill()) continue;
        // Reached at the end of the input: text after the last newline is still returned as a
        // line.
        if (end_ == begin_ && !*tooLong) return false;   // a dropped long last line is still a line
        *line = std::string_view(buffer_.data() + begin_, end_ - begin_);
        begin_ = end_;
        ++lineNumber_;
        return true;
    }
}

bool CandumpLogReader::Next(LogEntry* entry) {
    std::string_view line;
    bool tooLong = false;
    // Blank lines are skipped but were counted by NextLine, so entry->line matches the file.
    while (NextLine(&line, &tooLong)) {
        entry->line = lineNumber_;
        if (tooLong) {
            entry->kind = LineKind::kBad;
            entry->error = "the line is longer than 4096 characters";
            // True although the line is bad: the caller can go on with the next one. Frame and
            // interface are meaningful only for kFrame, the error only for kBad.
            return true;
        }
        std::string_view interface;
        entry->kind = ParseCandumpLine(line, &entry->frame, &interface, &entry->error);
        if (entry->kind == LineKind::kEmpty) continue;
        // Copied, because the view points into the read buffer that the next Refill may move.
        if (entry->kind == LineKind::kFrame) entry->interface.assign(interface.data(), interface.size());
        return true;
    }
    return false;
}

}  // namespace qbx::log
