// The plain and the terminal form of `qbx stats`.
#include "stats_view.h"

#include <cstdarg>
#include <cstdio>

#include "log/bus_load.h"

namespace qbx::tool {

namespace {

constexpr double kMicrosPerMilli = 1000.0;
constexpr int kHeaderLines = 4;             // two bus lines, a blank one, the column titles
constexpr char kClearToEnd[] = "\033[K";
constexpr char kClearBelow[] = "\033[J";
constexpr char kHome[] = "\033[H";
constexpr char kEscape = '\033';
constexpr char kSgrEnd = 'm';            // the last character of the marks' sequences

// The attribute lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf writes at most 255 characters and the closing zero; anything longer is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// The cast matches %X, which wants an unsigned int, while a uint8_t would be promoted to int. 5
// becomes "05".
std::string ByteText(uint8_t byte) { return Format("%02X", static_cast<unsigned>(byte)); }

// Bit i of `changed` belongs to data[i]: the value 2 on a two-byte row marks only the second byte,
// which PlainChanges shows as "-+".
bool Changed(const IdRow& row, int i) { return (row.changed >> i) & 1u; }

// A negative period means there is none to show, which is not the same as 0: -1 gives "-", 0 gives
// "0.0" and 30100 gives "30.1".
std::string PeriodMillis(const IdRow& row) {
    return row.periodMicros < 0 ? "-" : Format("%.1f", static_cast<double>(row.periodMicros) / kMicrosPerMilli);
}

// StatsRecorder::Snapshot sets neither status field, so the text stays "-" until the code that
// took the snapshot fills them in.
const char* BusText(const StatsSnapshot& snapshot) {
    if (!snapshot.statusKnown) return "-";
    return snapshot.busUnavailable ? "unavailable" : "available";
}

// Before the first report that carries counters the fields hold 0, which would look like a real
// reading, hence "-".
std::string Counter(const BusHealth& health, uint8_t value) {
    return health.countersKnown ? std::to_string(value) : "-";
}

std::string PlainData(const IdRow& row) {
    if (row.rtr) return "R";
    std::string text;
    for (int i = 0; i < row.len; ++i) text += (i ? "." : "") + ByteText(row.data[i]);
    return text;
}

std::string PlainChanges(const IdRow& row) {
    std::string text;
    // The rtr test in the condition leaves the text empty for a remote frame, whose `len` may be
    // above 0 although it has no data bytes.
    for (int i = 0; !row.rtr && i < row.len; ++i) text += Changed(row, i) ? '+' : '-';
    return text;
}

std::string PlainIdLine(const IdRow& row) {
    // The casts here and below fit %llu: uint64_t is unsigned long on some platforms.
    return "id=" + IdText(row.key) + Format(" count=%llu rate=%.1f", static_cast<unsigned long long>(row.count),
                                            row.rate) +
           " period_ms=" + PeriodMillis(row) + Format(" len=%u", static_cast<unsigned>(row.len)) +
           " data=" + PlainData(row) + " changed=" + PlainChanges(row);
}

std::string TerminalData(const IdRow& row) {
    if (row.rtr) return "remote request";
    std::string text;
    for (int i = 0; i < row.len; ++i) {
        if (i) text += ' ';
        // Each changed byte gets its own pair of marks, so the space between two changed bytes
        // stays unmarked.
        if (Changed(row, i)) text += std::string(kMarkOn) + ByteText(row.data[i]) + kMarkOff;
        else text += ByteText(row.data[i]);
    }
    return text;
}

std::string TerminalRow(const IdRow& row) {
    // The field widths line up with the column titles in TerminalHeader: ID ends at column 8,
    // COUNT at 19, RATE/s at 29 and PERIOD ms at 40. Change both together.
    return Format("%8s %10llu %9.1f %10s  [%u]  ", IdText(row.key).c_str(),
                  static_cast<unsigned long long>(row.count), row.rate, PeriodMillis(row).c_str(),
                  static_cast<unsigned>(row.len)) +
           TerminalData(row);
}

// Must return exactly kHeaderLines entries, since TerminalScreen subtracts that number when it
// works out the room for the table.
std::vector<std::string> TerminalHeader(const StatsSnapshot& snapshot, const ViewContext& context) {
    const BusHealth& health = snapshot.health;
    std::string other = snapshot.otherFrames == 0
                            ? ""
                            : Format("   %llu frames of further identifiers",
                                     static_cast<unsigned long long>(snapshot.otherFrames));
    return {
        Format("qbx stats %s   %.1f s   %.1f kbit/s   load %.2f %%   %llu frames   %llu ids", context.device.c_str(),
               snapshot.seconds, context.bitsPerSecond / 1000.0,
               SnapshotLoadPercent(snapshot, context.bitsPerSecond),
               static_cast<unsigned long long>(snapshot.frames),
               static_cast<unsigned long long>(snapshot.rows.size())) +
            other,
        std::string("state ") + health.state + "   rxerr " + Counter(health, health.rxerr) + "   txerr " +
            Counter(health, health.txerr) +
            Format("   bus errors %llu   overruns %llu", static_cast<unsigned long long>(health.busErrors),
                   static_cast<unsigned long long>(health.overruns)) +
            "   bus " + BusText(snapshot),
        "",
        "      ID      COUNT    RATE/s  PERIOD ms  LEN  DATA",
    };
}

}  // namespace

// Covers the last interval, not the whole run; Snapshot restarts the bits and the time together,
// so they describe the same stretch. The bits are worst-case ones, so the figure leans high.
double SnapshotLoadPercent(const StatsSnapshot& snapshot, double bitsPerSecond) {
    return log::BusLoadPercent(snapshot.intervalBits, snapshot.intervalSeconds, bitsPerSecond);
}

std::string IdText(const IdKey& key) {
    // The width is a minimum filled with zeros: standard identifier 0x12 gives "012", the same
    // number as an extended one "00000012", so the two kinds stay distinguishable.
    return Format(key.ext ? "%08X" : "%03X", static_cast<unsigned>(key.id));
}

std::vector<std::string> PlainSnapshotLines(const StatsSnapshot& snapshot, const ViewContext& context) {
    const BusHealth& health = snapshot.health;
    std::vector<std::string> lines;
    lines.push_back(Format("stats time=%.2f load=%.2f frames=%llu ids=%llu other=%llu state=", snapshot.seconds,
                           SnapshotLoadPercent(snapshot, context.bitsPerSecond),
                           static_cast<unsigned long long>(snapshot.frames),
                           static_cast<unsigned long long>(snapshot.rows.size()),
                           static_cast<unsigned long long>(snapshot.otherFrames)) +
                    health.state + " rxerr=" + Counter(health, health.rxerr) + " txerr=" +
                    Counter(health, health.txerr) +
                    Format(" buserrors=%llu overruns=%llu", static_cast<unsigned long long>(health.busErrors),
                           static_cast<unsigned long long>(health.overruns)) +
                    " bus=" + BusText(snapshot));
    // Every row gets a line, in the snapshot's order; unlike the screen, this form has no limit to
    // fit.
    for (const IdRow& row : snapshot.rows) lines.push_back(PlainIdLine(row));
    return lines;
}

std::string FitWidth(const std::string& line, int columns) {
    std::string fitted;
    int width = 0;
    bool marked = false;
    for (size_t i = 0; i < line.size();) {
        // Tested before the width, so a sequence right after the last visible character is still
        // copied and a mark that ends there is closed by its own sequence.
        if (line[i] == kEscape) {
            const size_t end = line.find(kSgrEnd, i);
            // A sequence without its final 'm' runs to the end of the line and is copied whole,
            // which also makes sure the loop moves on.
            const size_t next = end == std::string::npos ? line.size() : end + 1;
            const std::string sequence = line.substr(i, next - i);
            // Only the two marks change the state; another sequence leaves it as it was.
            marked = sequence == kMarkOn || (marked && sequence != kMarkOff);
            fitted += sequence;
            i = next;
            continue;
        }
        if (width == columns) break;
        fitted += line[i++];
        ++width;
    }
    // With 2 columns, "A", mark on, "BC", mark off is cut before "C" while the mark is open, so
    // kMarkOff is added; otherwise reverse video would run on into the following lines.
    return marked ? fitted + kMarkOff : fitted;
}

std::string TerminalScreen(const StatsSnapshot& snapshot, const ViewContext& context, int rows, int columns) {
    std::vector<std::string> lines = TerminalHeader(snapshot, context);
    // One line is left free and the header takes four: 24 rows leave room for 19. The minimum of 1
    // keeps `room - 1` below from wrapping around, as size_t has no negative values.
    const size_t room = rows > kHeaderLines + 1 ? static_cast<size_t>(rows - 1 - kHeaderLines) : 1;
    // When the rows don't all fit, one place goes to the closing line: 30 identifiers with room
    // for 19 show 18 rows and "... 12 more identifiers".
    const size_t shown = snapshot.rows.size() <= room ? snapshot.rows.size() : room - 1;
    for (size_t i = 0; i < shown; ++i) lines.push_back(TerminalRow(snapshot.rows[i]));
    if (shown < snapshot.rows.size())
        lines.push_back(Format("... %llu more identifiers",
                               static_cast<unsigned long long>(snapshot.rows.size() - shown)));
    std::string screen = kHome;
    // The newline goes between lines, with none after the last. kClearToEnd is added after the cut
    // because FitWidth takes an escape sequence to end in 'm', and this one ends in 'K'. It wipes
    // what a longer line left there at the previous refresh.
    for (size_t i = 0; i < lines.size(); ++i) screen += (i ? "\n" : "") + FitWidth(lines[i], columns) + kClearToEnd;
    return screen + kClearBelow;
}

}  // namespace qbx::tool
