// candump's screen form and JSON lines.
#include "frame_views.h"

#include <cstdio>
#include <cstring>

#include "log/request_frames.h"
#include "facade/tool_view.h"

namespace qbx::tool {

namespace {

using log::LogFrame;
using log::LogTime;

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t Micros(const LogTime& time) { return time.seconds * kMicrosPerSecond + time.micros; }

// "(seconds.micros) " of a difference, as candump's -t d and -t z.
std::string Difference(const LogTime& later, const LogTime& earlier) {
    int64_t micros = Micros(later) - Micros(earlier);
    if (micros < 0) micros = 0;
    char text[48];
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
    return "";
}

std::string Identifier(const LogFrame& frame) {
    char text[16];
    if (frame.error || frame.ext)
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(frame.CanId() & ~(log::socketcan::kEffFlag |
                                                                                         log::socketcan::kRtrFlag)));
    else
        std::snprintf(text, sizeof text, "%03X", static_cast<unsigned>(frame.id));
    return text;
}

std::string ByteArray(const uint8_t* bytes, int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(bytes[i]);
    }
    return text + "]";
}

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

}  // namespace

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
    return frame.error ? line + "   ERRORFRAME" : line;
}

std::string JsonFrameLine(const LogFrame& frame, const std::string& device, int direction, int number) {
    std::string line = "{\"time\":" + JsonTime(frame.time) + ",\"device\":" + JsonString(device) +
                       ",\"type\":\"frame\",\"direction\":\"" + DirectionName(direction) + "\"";
    line += ",\"id\":" + std::to_string(frame.id) + ",\"ext\":" + Bool(frame.ext) + ",\"rtr\":" + Bool(frame.rtr);
    line += ",\"len\":" + std::to_string(frame.dlc) + ",\"data\":" + ByteArray(frame.data, frame.rtr ? 0 : frame.dlc);
    return line + ",\"number\":" + std::to_string(number) + "}";
}

std::string JsonErrorLine(const LogFrame& frame, const std::string& device, const uint8_t (&report)[8]) {
    std::string line = "{\"time\":" + JsonTime(frame.time) + ",\"device\":" + JsonString(device) +
                       ",\"type\":\"error\",\"code\":" + std::to_string(report[QBX_ERROR_BYTE_CODE]) + ",\"name\":\"" +
                       ErrorName(report[QBX_ERROR_BYTE_CODE]) + "\"";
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
