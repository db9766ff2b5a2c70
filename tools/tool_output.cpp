// Failure lines, usage texts and the status summary of qbx.
#include "tool_output.h"


#include <cerrno>
#include <cstring>

#include <qbxl2/result_codes.h>

#include "stop_signal.h"

namespace qbx::tool {

namespace {

constexpr char kToolUsage[] =
    "usage: qbx COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  list [--no-demo]                list the CAN devices that can be opened\n"
    "  monitor DEVICE... [OPTIONS]     print frames and error reports of the devices\n"
    "  send DEVICE FRAME... [OPTIONS]  send frames (cansend syntax, e.g. 123#DEADBEEF)\n"
    "  replay FILE DEVICE [OPTIONS]    send the frames of a candump log with their timing\n"
    "  replay FILE --map IF=DEVICE...  the same, each interface's frames to its device\n"
    "  stats DEVICE [OPTIONS]          live per-identifier view of the bus (as cansniffer)\n"
    "  gen DEVICE [OPTIONS]            generate frames (as cangen)\n"
    "  config check FILE...            check configuration files of the simulated device\n"
    "  help [COMMAND]                  this text, or the options of COMMAND\n"
    "  --version                       the library's version text\n"
    "\n"
    "The simulated devices (demo0 to demo2) read their frame lists from the .reg\n"
    "files named by QBX_REGISTRY (':'-separated), else /etc/qbxl2/*.reg and\n"
    "~/.config/qbxl2/*.reg.\n"
    "Exit status: 0 success, 1 a library operation failed, 2 usage error.\n";

constexpr char kListUsage[] =
    "usage: qbx list [--no-demo]\n"
    "\n"
    "Lists the devices that can be opened now, one per line: name, description.\n"
    "\n"
    "options:\n"
    "  --no-demo   leave out the simulated devices\n";

// The options that monitor and send share.
#define QBX_BUS_OPTIONS                                                              \
    "  --bitrate RATE           bit rate: 500, 500k, 500000 or 0.5M are the same;\n" \
    "                           plain numbers below 10000 are kbit/s, from 10000 on\n" \
    "                           bit/s; 1 to 1000 kbit/s (default: on a CAN\n"       \
    "                           interface the rate it runs at, left as it is;\n"    \
    "                           elsewhere 500)\n"                                     \
    "  --btr BTR0:BTR1          the bus timing registers instead, two hex bytes in\n" \
    "                           the controller's order (00:1C is 500 kbit/s)\n"     \
    "  --macro 0xNNNN           the same as one bit-rate macro: BTR0 is the low\n"    \
    "                           byte, BTR1 the high one (0x1C00 is 500 kbit/s)\n"   \
    "  --echo                   report the frames the device sends (setup flag 0x2)\n"

#define QBX_DISPLAY_OPTIONS                                                          \
    "  --output candump|text|json  candump's screen form (the default), the\n"   \
    "                           library's text line, or one JSON object per line\n"  \
    "  --time a|d|z|A|none      candump time column: absolute, delta, since the first\n" \
    "                           line, absolute with date (default none)\n"          \
    "  --columns LIST           text columns, comma-separated: dir, num, time\n"      \
    "                           (second within the minute), abstime (time with\n"   \
    "                           date), rtr, ext; or none (default dir,abstime,rtr,ext)\n" \
    "  --flags 0xNN             the columns as ToString flags instead (default 0x37)\n" \
    "  --format hex|dec|bin|char  text data bytes (default hex)\n"                 \
    "                           (--columns, --flags, --format alone choose text)\n"

// The filters of the commands that receive (frame_filter.h).
#define QBX_FILTER_OPTIONS                                                                \
    "  --filter LIST            filters, comma-separated, hex (repeatable):\n" \
    "                           LOWER-UPPER standard identifiers, both included;\n" \
    "                           ID:MASK passes when id & MASK == ID & MASK (candump;\n" \
    "                           8 ID digits: extended); ID~MASK when they differ;\n" \
    "                           #ERRMASK error classes that pass; j: all must pass\n" \
    "  --filter-ext LOWER-UPPER extended identifiers, both included (repeatable)\n" \
    "  --default-mask 0|1       1 (the default): frames in the ranges are dropped;\n" \
    "                           0: only frames in the ranges pass\n" \
    "                           A frame passes when any filter passes (all with j);\n" \
    "                           error reports pass unless #ERRMASK is given. The\n" \
    "                           filters mean the same on every kind of device.\n"

constexpr char kMonitorUsage[] =
    "usage: qbx monitor DEVICE... [OPTIONS]\n"
    "\n"
    "Sets DEVICE up, switches the bus on and prints every frame and error report\n"
    "as one line, until --duration has passed or Ctrl-C (SIGINT) or SIGTERM\n"
    "arrives; then switches the bus off and prints the counters, frames per second\n"
    "and the bus load on standard error. Several devices are each set up with the\n"
    "same options; every line and log record names its device, the counters come\n"
    "per device and in total, and a device that fails to start ends the run.\n"
    "\n"
    "options:\n" QBX_BUS_OPTIONS QBX_DISPLAY_OPTIONS
    "  --log FILE               also write every frame and error report to FILE:\n"
    "                           .log a candump log, .pcap a pcap file (Wireshark)\n"
    "  --log-format candump|pcap  the log's format whatever its name\n"
    "  --quiet                  no lines on the screen, only the summary\n"
    QBX_FILTER_OPTIONS
    "  --quota N                bus-error quota, 0 to 255\n"
    "  --listen-only            receive only: send nothing, acknowledge nothing (on a\n"
    "                           CAN interface its listen-only mode, set as root)\n"
    "  --latency-budget US      once frames come faster than one per US microseconds\n"
    "                           (0 to 100000), take them in batches at most US late\n"
    "  --duration SECONDS       stop after this time (fractions allowed)\n"
    "\n"
    "Identifiers are hex (an 0x is optional); other numbers decimal or 0x hex.\n"
    "examples: qbx monitor demo0 --quota 40 --duration 10 --columns dir,num,abstime\n"
    "          qbx monitor demo1 --time d --log run.log\n"
    "          qbx monitor mpcan_can0 --filter 123:7FF,400:700,#FF\n"
    "          qbx monitor mpcan_can0 --listen-only\n"

    "          qbx monitor mpcan_can0 mpcan_can1 --log both.log\n";

constexpr char kSendUsage[] =
    "usage: qbx send DEVICE FRAME... [OPTIONS]\n"
    "\n"
    "Sets DEVICE up, switches the bus on, sends the frames in order (all of them\n"
    "--count times) and switches the bus off.\n"
    "\n"
    "FRAME (the cansend syntax):\n"
    "  123#DEADBEEF     standard identifier: 3 hex digits, 000 to 7FF; 0 to 8 bytes\n"
    "  1234ABCD#11.22   extended identifier: 8 hex digits, up to 1FFFFFFF;\n"
    "                   a '.' may stand between bytes\n"
    "  123#R  123#R4    remote frame, with an optional length digit 0 to 8\n"
    "  123##1AABBCC     CAN FD frame: after '##' a flags digit (1 bit-rate switch,\n"
    "                   2 error state indicator, 3 both), then 0 to 8, 12, 16, 20,\n"
    "                   24, 32, 48 or 64 bytes; a device without CAN FD refuses it\n"
    "\n"
    "options:\n" QBX_BUS_OPTIONS QBX_DISPLAY_OPTIONS
    "  --count N                send the frames N times (default 1; 0: until Ctrl-C)\n"
    "  --interval MS            milliseconds between two rounds (default 0)\n"
    "\n"
    "example: qbx send demo0 123#DEADBEEF 00000123#R4 --count 3 --interval 100 --echo\n";

constexpr char kReplayUsage[] =
    "usage: qbx replay FILE DEVICE [OPTIONS]\n"
    "       qbx replay FILE --map INTERFACE=DEVICE... [OPTIONS]\n"
    "\n"
    "Sets DEVICE up, switches the bus on and sends the frames of the candump log\n"
    "FILE (as `candump -l` or `qbx monitor --log` write it) with their original\n"
    "spacing; then switches the bus off and prints a summary on standard error.\n"
    "Unreadable lines are reported with FILE:LINE and skipped; error frames, and\n"
    "CAN FD frames ('##' lines) for a device that carries no CAN FD, are skipped\n"
    "and counted (over every loop); a device that carries CAN FD sends them. The\n"
    "file is read once before sending and again for each loop; a pipe is read\n"
    "once, as it comes.\n"
    "\n"
    "options:\n" QBX_BUS_OPTIONS QBX_DISPLAY_OPTIONS
    "  --speed FACTOR           play FACTOR times as fast (0.5: half as fast)\n"
    "  --no-timing              send the frames back to back\n"
    "  --loop N                 play the log N times (default 1; 0: until Ctrl-C)\n"
    "  --interface NAME         the interface to play from a log with several\n"
    "  --map INTERFACE=DEVICE   instead of DEVICE: the frames of INTERFACE go to\n"
    "                           DEVICE (repeatable; frames of unmapped interfaces\n"
    "                           are skipped and counted)\n"
    "\n"
    "examples: qbx replay run.log demo0 --speed 2 --bitrate 250\n"
    "          qbx replay bus.log --map can0=mpcan_can1 --map can1=dpm_00\n";

constexpr char kStatsUsage[] =
    "usage: qbx stats DEVICE [OPTIONS]\n"
    "\n"
    "Sets DEVICE up, switches the bus on and shows, per identifier (standard and\n"
    "extended ones apart), the frames counted, their rate in the last refresh, the\n"
    "time between the last two frames, and the last data bytes, those that differ\n"
    "from the frame before marked; above them the controller's state and error\n"
    "counters (from its last error reports), the bus as the device's status gives\n"
    "it, and the bus load. On a terminal the view is redrawn in place (changed\n"
    "bytes in reverse video); otherwise each refresh prints plain lines:\n"
    "  stats time=2.00 load=1.25 frames=67 ids=2 other=0 state=error-active ...\n"
    "  id=100 count=66 rate=33.0 period_ms=30.1 len=2 data=11.23 changed=-+\n"
    "(changed: '+' per changed byte, '-' per other). Runs until --duration has\n"
    "passed or Ctrl-C (SIGINT) or SIGTERM arrives; then the device's counters on\n"
    "standard error. The load is the worst-case bits (canbusload -e) of the frames\n"
    "received in the last refresh, over that time at the bit rate given; frames the\n"
    "filters drop are not counted. At most 4096 identifiers are listed; frames of\n"
    "further ones are counted as other. CAN FD frames show all their bytes (up to\n"
    "64) and count at the nominal rate.\n"
    "\n"
    "options:\n" QBX_BUS_OPTIONS
    "  --refresh SECONDS        time between two views (default 1, from 0.05)\n"
    "  --duration SECONDS       stop after this time (fractions allowed)\n"
    "  --plain                  plain lines also on a terminal\n"
    QBX_FILTER_OPTIONS
    "\n"
    "examples: qbx stats demo1\n"
    "          qbx stats mpcan_can0 --bitrate 250 --refresh 0.5 --plain | grep ^id=\n";

constexpr char kGenUsage[] =
    "usage: qbx gen DEVICE [OPTIONS]\n"
    "\n"
    "Sets DEVICE up, switches the bus on and sends generated frames, as cangen\n"
    "does: one every --gap milliseconds, --count of them or until Ctrl-C (SIGINT)\n"
    "or SIGTERM; then switches the bus off and prints what was sent, refused and\n"
    "the seed on standard error. After 100 refusals in a row it stops. The frames\n"
    "are classic CAN frames (no CAN FD).\n"
    "\n"
    "options:\n" QBX_BUS_OPTIONS QBX_DISPLAY_OPTIONS
    "  --id HEX|r|i             the identifier: fixed (hex), r random (default), i\n"
    "                           incrementing from 0\n"
    "  --ext                    extended frames (identifiers up to 1FFFFFFF)\n"
    "  --len LEN|r|i            data length 0 to 8, r random (default), i 0 to 8 in\n"
    "                           turn; with fixed --data, the most is its bytes\n"
    "  --data HEX|r|i           the data bytes: fixed as cansend writes them\n"
    "                           (11.22.33), r random (default), i a counter one up\n"
    "                           per frame (lowest byte first)\n"
    "  --remote                 remote frames (no data; --len gives the length code)\n"
    "  --gap MS                 milliseconds between two frames, fractions allowed\n"
    "                           (default 200; 0: back to back)\n"
    "  --count N                frames to send (default 0: until stopped)\n"
    "  --seed N                 seed of the random values, 0 to 4294967295 (default:\n"
    "                           a new one, printed in the summary)\n"
    "\n"
    "examples: qbx gen demo0 --id 123 --data i --gap 10 --count 100 --echo\n"
    "          qbx gen mpcan_can0 --ext --gap 0 --count 10000 --seed 7\n";

// The last text in the group and one without shared options. The helper macros are undefined right
// after it, so a further usage text that needs them has to be placed before that point.
constexpr char kConfigUsage[] =
    "usage: qbx config check FILE...\n"
    "\n"
    "Checks configuration files (.reg) of the simulated device and prints every\n"
    "problem with file and line; the exit status is not 0 when problems are found.\n";

#undef QBX_BUS_OPTIONS
#undef QBX_DISPLAY_OPTIONS

// Both pointers refer to string data with static lifetime, so an entry owns nothing and the table
// can be constexpr.
struct UsageEntry {
    const char* command;
    const char* text;
};

constexpr UsageEntry kUsages[] = {
    {"list", kListUsage},
    {"monitor", kMonitorUsage},
    {"send", kSendUsage},
    {"replay", kReplayUsage},
    {"stats", kStatsUsage},
    {"gen", kGenUsage},
    {"config", kConfigUsage},
};

constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

std::string Printable(std::string_view text) {
    std::string printable;
    printable.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= ' ' && byte <= '~') {
            printable += c;
        } else {
            printable += "\\x";
            printable += kHexDigits[byte >> 4];
            printable += kHexDigits[byte & 0xF];
        }
    }
    return printable;
}

// QBX_DECLINED counts as success as well, so a caller that has to tell the two apart must look at
// the code itself, not at this result or that of CheckResult.
bool Succeeded(long code) { return code == QBX_OK || code == QBX_DECLINED; }

void PrintFailure(const char* operation, long code) { PrintFailure(operation, code, QBXResultMeaning(code)); }

void PrintFailure(const char* operation, long code, const char* cause) {
    std::fprintf(stderr, "qbx: %s failed: %ld %s (%s)\n", operation, code, QBXResultName(code), cause);
    std::fflush(stderr);
}

// Made for use in a condition: the failure is already reported when this returns false, so the
// caller has just to stop and choose its exit status.
bool CheckResult(const char* operation, long code) {
    if (Succeeded(code)) return true;
    PrintFailure(operation, code);
    return false;
}

const char* UsageText(const char* command) {
    if (!command) return kToolUsage;
    for (const UsageEntry& entry : kUsages)
        if (std::strcmp(entry.command, command) == 0) return entry.text;
    return nullptr;
}

bool PrintUsage(std::FILE* out, const char* command) {
    const char* text = UsageText(command);
    if (text && out) std::fputs(text, out);
    return text != nullptr;
}

// Returns the exit status so that a caller can report and leave in one statement. Both lines go to
// stderr, which keeps them out of output that is being piped elsewhere.
int UsageError(const char* command, const std::string& message) {
    std::fprintf(stderr, "qbx: %s\n", message.c_str());
    // The call with a null stream asks whether help exists and prints nothing. For "send" the hint
    // is 'qbx help send'; for a null command or a name without a table row it is plain 'qbx help'.
    if (command && PrintUsage(nullptr, command))
        std::fprintf(stderr, "Try 'qbx help %s' for the options.\n", command);
    else
        std::fputs("Try 'qbx help' for the commands.\n", stderr);
    return kExitUsage;
}

LineWrite WriteLine(std::FILE* out, const char* line) {
    errno = 0;
    const bool written = std::fputs(line, out) >= 0 && std::fputc('\n', out) != EOF;
    if (std::fflush(out) == 0 && written) return LineWrite::kOk;
    const int error = errno;
    RequestStop();
    if (error == EPIPE) return LineWrite::kClosed;
    std::fprintf(stderr, "qbx: writing standard output failed: %s\n",
                 error != 0 ? std::strerror(error) : "write error");
    std::fflush(stderr);
    return LineWrite::kFailed;
}

std::string FormatStatusSummary(const __deviceStatus& status) {
    // Large enough for the longest result: the fixed text has 122 characters, and eight 64-bit
    // counters of up to 20 digits add 160, which makes 283 with the terminator. Recount when the
    // wording grows, since snprintf cuts off whatever does not fit.
    char line[400];
    // The casts make each argument match %lu whatever integer type the record's fields have. The
    // order of the arguments must follow the text: frames before bytes, standard before extended,
    // received before sent.
    std::snprintf(line, sizeof line,
                  "received: %lu standard frames (%lu bytes), %lu extended frames (%lu bytes); "
                  "sent: %lu standard frames (%lu bytes), %lu extended frames (%lu bytes)",
                  static_cast<unsigned long>(status.reportedStdMessages),
                  static_cast<unsigned long>(status.reportedStdBytes),
                  static_cast<unsigned long>(status.reportedExtMessages),
                  static_cast<unsigned long>(status.reportedExtBytes),
                  static_cast<unsigned long>(status.sentStdMessages),
                  static_cast<unsigned long>(status.sentStdBytes),
                  static_cast<unsigned long>(status.sentExtMessages),
                  static_cast<unsigned long>(status.sentExtBytes));
    // The return type turns the local array into a std::string, so the caller gets its own copy
    // and not a pointer into this frame.
    return line;
}

}  // namespace qbx::tool
