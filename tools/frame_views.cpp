// candump's screen form and JSON lines.
#include "frame_views.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "log/request_frames.h"
#include "facade/tool_view.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

using log::LogFrame;
using log::LogTime;

constexpr int64_t kMicrosPerSecond = 1000000;

// Joins both parts into one signed count, so that differences need no borrow: 10.000100 minus
// 9.999900 is 200.
int64_t Micros(const LogTime& time) { return time.seconds * kMicrosPerSecond + time.micros; }

// "(seconds.micros) " of a difference, as candump's -t d and -t z.
std::string Difference(const LogTime& later, const LogTime& earlier) {
    int64_t micros = Micros(later) - Micros(earlier);
    // A clock set back between two lines would make the difference negative, and / and % would
    // then each print a minus sign; such a step shows as 000.000000 instead.
    if (micros < 0) micros = 0;
    char text[48];
    // The width of 3 is a minimum: 10250 microseconds give "(000.010250) ", while 1234.5 seconds
    // give "(1234.500000) ".
    std::snprintf(text, sizeof text, "(%03lld.%06lld) ", static_cast<long long>(micros / kMicrosPerSecond),
                  static_cast<long long>(micros % kMicrosPerSecond));
    return text;
}

// Through the library's thread-safe conversion: the drivers convert on their
// threads at the same time.
std::string DateTime(const LogTime& time) {
    qbx::view::CalendarTime local{};
    qbx::view::LocalTimeOf(time.seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "(%04d-%02d-%02d %02d:%02d:%02d.%06u) ", local.year, local.month, local.day,
                  local.hour, local.minute, local.second, static_cast<unsigned>(time.micros));
    return text;
}

// The column brings its own trailing blank. kDelta and kZero rely on the caller to fill
// times.previous and times.first; on the first line both should equal times.now for a zero
// difference.
std::string TimeColumn(CandumpTime kind, const LineTimes& times) {
    char text[48];
    switch (kind) {
        case CandumpTime::kAbsolute:
            std::snprintf(text, sizeof text, "(%010lld.%06u) ", static_cast<long long>(times.now.seconds),
                          static_cast<unsigned>(times.now.micros));
            return text;
        case CandumpTime::kDelta: return Difference(times.now, times.previous);
        case CandumpTime::kZero: return Difference(times.now, times.first);
        case CandumpTime::kDate: return DateTime(times.now);
        case CandumpTime::kNone: break;
    }
    // With no column the two blanks that CandumpScreenLine puts around it remain, which gives the
    // two leading blanks of the form without time.
    return "";
}

// Error frames take the 8-digit form even when ext is not set. CanId() carries the SocketCAN flag
// bits; the extended and remote flags are masked out but the error flag stays, so an error frame
// of class 0x88 shows as 20000088.
std::string Identifier(const LogFrame& frame) {
    char text[16];
    if (frame.error || frame.ext)
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(frame.CanId() & ~(log::socketcan::kEffFlag |
                                                                                         log::socketcan::kRtrFlag)));
    else
        std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(frame.id));
    return text;
}

// std::to_string widens each byte to int, so the values come out as decimal numbers and not as
// characters. A count of 0 gives "[]".
std::string ByteArray(const uint8_t* bytes, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

// The result is a bare JSON number. The fraction must keep its leading zeros: 5 microseconds are
// .000005, and without padding they would read as .5.
std::string JsonTime(const LogTime& time) {
    char text[40];
    std::snprintf(text, sizeof text, "%lld.%06u", static_cast<long long>(time.seconds),
                  static_cast<unsigned>(time.micros));
    return text;
}

const char* DirectionName(int direction) {
    switch (direction) {
        case 1: return "rx";
        case 2: return "tx";
        default: return "internal";
    }
}

// JsonErrorLine prints the numeric code beside this name, so a code that ends up as "unknown" can
// still be told apart.
const char* ErrorName(uint8_t code) {
    switch (code) {
        case QBX_ERROR_STATE: return "error state";
        case QBX_ERROR_OVERRUN: return "overrun";
        case QBX_ERROR_RX_QUEUE_FULL: return "receive queue full";
        case QBX_ERROR_TX_QUEUE_FULL: return "send queue full";
        case QBX_ERROR_BUS: return "bus error";
        default: return "unknown";
    }
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// candump -e's names: the error classes (can_id bits 0 up), the controller
// problems (data[1] bits), the protocol violation types (data[2] bits) and
// locations (data[3] values).
constexpr const char* kErrorClassNames[] = {
    "tx-timeout", "lost-arbitration", "controller-problem", "protocol-violation", "transceiver-status",
    "no-acknowledgement-on-tx", "bus-off", "bus-error", "restarted-after-bus-off"};
constexpr const char* kControllerProblemNames[] = {"rx-overflow",      "tx-overflow",      "rx-error-warning",
                                                   "tx-error-warning", "rx-error-passive", "tx-error-passive",
                                                   "back-to-error-active"};
constexpr const char* kViolationTypeNames[] = {"single-bit-error",      "frame-format-error",     "bit-stuffing-error",
                                               "tx-dominant-bit-error", "tx-recessive-bit-error", "bus-overload",
                                               "active-error",          "error-on-tx"};
constexpr const char* kViolationLocationNames[] = {
    "unspecified",     "unspecified",        "id.28-to-id.21",         "start-of-frame",
    "bit-srtr",        "bit-ide",            "id.20-to-id.18",         "id.17-to-id.13",
    "crc-sequence",    "reserved-bit-0",     "data-field",             "data-length-code",
    "bit-rtr",         "reserved-bit-1",     "id.4-to-id.0",           "id.12-to-id.5",
    "unspecified",     "active-error-flag",  "intermission",           "tolerate-dominant-bits",
    "unspecified",     "unspecified",        "passive-error-flag",     "error-delimiter",
    "crc-delimiter",   "acknowledge-slot",   "end-of-frame",           "acknowledge-delimiter",
    "overload-flag",   "unspecified",        "unspecified",            "unspecified"};
constexpr char kClassSeparator[] = "\n\t";

// The names of the set bits of `bits`, comma-separated.
template <size_t N>
std::string BitNames(uint32_t bits, const char* const (&names)[N]) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        if (!(bits & (1u << i))) continue;
        if (!text.empty()) text += ',';
        text += names[i];
    }
    return text;
}

// The detail candump adds to a class: "{at bit N}", "{problems}", "{{types}{location}}".
std::string ClassDetail(uint32_t errorClass, const LogFrame& frame) {
    namespace sc = log::socketcan;
    char text[32];
    switch (errorClass) {
        case sc::kErrLostArbitration:
            std::snprintf(text, sizeof text, "{at bit %d}", frame.data[0]);
            return text;
        case sc::kErrCrtl: return "{" + BitNames(frame.data[sc::kErrCrtlByte], kControllerProblemNames) + "}";
        case sc::kErrProt: {
            const uint8_t location = frame.data[sc::kErrProtLocationByte];
            const char* where = location > 0 && location < std::size(kViolationLocationNames)
                                    ? kViolationLocationNames[location]
                                    : "";
            return "{{" + BitNames(frame.data[sc::kErrProtTypeByte], kViolationTypeNames) + "}{" + where + "}}";
        }
        default: return "";
    }
}

// An FD frame: "[NN]" (two digits, as candump), its BRS and ESI marks, then
// every data byte.
std::string CandumpFdScreenLine(const LogFrame& frame, const std::string& device, CandumpTime time,
                                const LineTimes& times) {
    const unsigned len = frame.WireLength();
    char length[8];
    std::snprintf(length, sizeof length, "[%02u]", len);
    std::string line = " " + TimeColumn(time, times) + " " + device + "  " + Identifier(frame) + "  " + length;
    if (frame.brs) line += " BRS";
    if (frame.esi) line += " ESI";
    if (len > 0) line += " ";
    char byte[4];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", frame.data[i]);
        line += byte;
    }
    return line;
}

constexpr NamedChoice kOutputForms[] = {
    {"text", static_cast<int>(OutputForm::kText)},
    {"candump", static_cast<int>(OutputForm::kCandump)},
    {"json", static_cast<int>(OutputForm::kJson)},
};

}  // namespace

// The comparison is exact and case matters: "a" is the absolute time, "A" the date. For null or
// unknown text *time keeps its value.
bool ParseCandumpTime(const char* text, CandumpTime* time) {
    static const struct {
        const char* name;
        CandumpTime time;
    } kNames[] = {{"a", CandumpTime::kAbsolute}, {"d", CandumpTime::kDelta}, {"z", CandumpTime::kZero},
                  {"A", CandumpTime::kDate},     {"none", CandumpTime::kNone}};
    for (const auto& entry : kNames) {
        if (text && std::strcmp(text, entry.name) == 0) {
            *time = entry.time;
            return true;
        }
    }
    return false;
}

std::string CandumpScreenLine(const LogFrame& frame, const std::string& device, CandumpTime time,
                              const LineTimes& times) {
    if (frame.fd && !frame.error) return CandumpFdScreenLine(frame, device, time, times);
    std::string line = " " + TimeColumn(time, times) + " " + device + "  " + Identifier(frame) + "   [";
    line += static_cast<char>('0' + (frame.dlc > 8 ? 8 : frame.dlc));
    line += "]";
    if (frame.rtr && !frame.error) return line + "  remote request";
    if (frame.dlc > 0) line += " ";
    char byte[4];
    for (int i = 0; i < frame.dlc && i < 8; ++i) {
        std::snprintf(byte, sizeof byte, " %02X", frame.data[i]);
        line += byte;
    }
    return frame.error ? line + "   ERRORFRAME" + CandumpErrorClasses(frame) : line;
}

std::string CandumpErrorClasses(const LogFrame& frame) {
    namespace sc = log::socketcan;
    if (!frame.error) return "";
    std::string text;
    const uint32_t classes = frame.id & sc::kErrMask;
    for (size_t i = 0; i < std::size(kErrorClassNames); ++i) {
        const uint32_t errorClass = 1u << i;
        if (classes & errorClass) text += kClassSeparator + std::string(kErrorClassNames[i]) + ClassDetail(errorClass, frame);
    }
    const uint8_t tx = frame.data[sc::kErrTxCounterByte], rx = frame.data[sc::kErrRxCounterByte];
    if (tx != 0 || rx != 0) {
        char counters[48];
        std::snprintf(counters, sizeof counters, "error-counter-tx-rx{{%d}{%d}}", tx, rx);
        text += kClassSeparator + std::string(counters);
    }
    return text;
}

std::string TextErrorLine(const std::string& libraryLine) {
    std::string line = libraryLine;
    for (size_t at = line.find("{}"); at != std::string::npos; at = line.find("{}", at + 1)) line.replace(at, 2, "-");
    return line;
}

Taken TakeScreenOption(ArgReader& args, ScreenOptions* options, std::string* error) {
    const char* value = nullptr;
    if (args.TakeValue("--output", &value)) {
        int chosen = 0;
        if (!ChooseNamed(kOutputForms, "--output", value, &chosen, error)) return Taken::kBad;
        options->form = static_cast<OutputForm>(chosen);
        options->formGiven = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--time", &value)) {
        options->timeGiven = true;
        if (ParseCandumpTime(value, &options->time)) return Taken::kYes;
        *error = std::string("bad value '") + (value ? value : "") +
                 "' for --time (a absolute, d delta, z since the first line, A with date, none)";
        return Taken::kBad;
    }
    return TakeDisplayOption(args, &options->display, error);
}

bool FinishScreenOptions(ScreenOptions* options, std::string* error) {
    const DisplayOptions& display = options->display;
    const bool textColumns = display.columnsGiven || display.flagsGiven;
    if (!options->formGiven && (textColumns || display.formatGiven)) options->form = OutputForm::kText;
    if (options->timeGiven && options->form != OutputForm::kCandump) {
        *error = "--time applies to --output candump";
        return false;
    }
    if (options->form != OutputForm::kText && textColumns) {
        *error = "--columns and --flags apply to --output text";
        return false;
    }
    return true;
}

LineTimes LineForms::Times(const LogFrame& frame) {
    if (!seenFirst_) {
        seenFirst_ = true;
        first_ = previous_ = frame.time;
    }
    LineTimes times{frame.time, previous_, first_};
    previous_ = frame.time;
    return times;
}

size_t DeviceColumnWidth(const std::vector<std::string>& devices) {
    if (devices.size() < 2) return 0;
    size_t longest = 0;
    for (const std::string& device : devices) longest = std::max(longest, device.size());
    return longest;
}

void LineForms::ShowDeviceColumn(size_t width) {
    deviceColumn_ = width;
    candumpDevice_ = device_.size() < width ? std::string(width - device_.size(), ' ') + device_ : device_;
}

std::string LineForms::DeviceColumn() const {
    if (deviceColumn_ == 0) return "";
    std::string column = Printable(device_);
    if (column.size() < deviceColumn_) column.append(deviceColumn_ - column.size(), ' ');
    return column + "  ";
}

std::string LineForms::FrameLine(CCANRequest& request, const LogFrame& frame) {
    switch (options_.form) {
        case OutputForm::kText:
            return DeviceColumn() + request.ToString(options_.display.flags, options_.display.format);
        case OutputForm::kCandump: return CandumpScreenLine(frame, candumpDevice_, options_.time, Times(frame));
        case OutputForm::kJson: break;
    }
    return JsonFrameLine(frame, device_, request.direction, request.number);
}

std::string LineForms::ErrorLine(CErrRequest& request, const LogFrame& frame) {
    switch (options_.form) {
        case OutputForm::kText:
            return DeviceColumn() + TextErrorLine(request.ToString(options_.display.flags, options_.display.format));
        case OutputForm::kCandump: return CandumpScreenLine(frame, candumpDevice_, options_.time, Times(frame));
        case OutputForm::kJson: break;
    }
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) report[i] = request.dataArea[i];
    return JsonErrorLine(frame, device_, report);
}

std::string JsonFrameLine(const LogFrame& frame, const std::string& device, int direction, int number) {
    std::string line = "{\"time\":" + JsonTime(frame.time) + ",\"device\":" + JsonString(device) +
                       ",\"type\":\"frame\",\"direction\":\"" + DirectionName(direction) + "\"";
    line += ",\"id\":" + std::to_string(frame.id) + ",\"ext\":" + Bool(frame.ext) + ",\"rtr\":" + Bool(frame.rtr);
    if (frame.fd) {   // the FD fields only on FD frames: classic lines stay as they were
        const int len = static_cast<int>(frame.WireLength());
        line += std::string(",\"fd\":true,\"brs\":") + Bool(frame.brs) + ",\"esi\":" + Bool(frame.esi);
        line += ",\"len\":" + std::to_string(len) + ",\"data\":" + ByteArray(frame.data, len);
        return line + ",\"number\":" + std::to_string(number) + "}";
    }
    line += ",\"len\":" + std::to_string(frame.dlc) + ",\"data\":" + ByteArray(frame.data, frame.rtr ? 0 : frame.dlc);
    return line + ",\"number\":" + std::to_string(number) + "}";
}

// Combines two views of one error: the named fields come from the library's report, picked by byte
// index, while can_id and error_data come from the SocketCAN form in `frame`.
std::string JsonErrorLine(const LogFrame& frame, const std::string& device, const uint8_t (&report)[8]) {
    std::string line = "{\"time\":" + JsonTime(frame.time) + ",\"device\":" + JsonString(device) +
                       ",\"type\":\"error\",\"code\":" + std::to_string(report[QBX_ERROR_BYTE_CODE]) + ",\"name\":\"" +
                       ErrorName(report[QBX_ERROR_BYTE_CODE]) + "\"";
    // The order of this table is the order of the fields in the output.
    const struct {
        const char* name;
        int byte;
    } kFields[] = {{"controller", QBX_ERROR_BYTE_CONTROLLER_TYPE},
                   {"sr", QBX_ERROR_BYTE_SR},
                   {"mr", QBX_ERROR_BYTE_MR},
                   {"rxerr", QBX_ERROR_BYTE_RXERR},
                   {"txerr", QBX_ERROR_BYTE_TXERR},
                   {"ecc", QBX_ERROR_BYTE_ECC},
                   {"quota", QBX_ERROR_BYTE_QUOTA}};
    for (const auto& field : kFields) line += std::string(",\"") + field.name + "\":" + std::to_string(report[field.byte]);
    line += ",\"can_id\":" + std::to_string(frame.CanId());
    return line + ",\"error_data\":" + ByteArray(frame.data, 8) + "}";
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    // The loop variable must be unsigned: as signed char, bytes from 0x80 up would be negative and
    // fall into the control character branch. They pass through unchanged, so UTF-8 text survives.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace qbx::tool
