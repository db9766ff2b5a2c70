/*
 * Converts between library requests and CAN frames, extracts an interface name from a device name,
 * and turns error frames and controller registers into reports. FrameOfRequest and FillRequest are
 * the two directions of the frame conversion. ReportsOfErrorFrame collects overrun, state and bus
 * error reports, and the reports that carry registers share one mapping into ReportFields. Nothing
 * is remembered here: controller state and bus error quota belong to the caller and are updated in
 * place, so error frames must be passed in the order they arrived.
 */
#include "drivers/socketcan/socketcan_conversion.h"

#include <cctype>
#include <cstring>

#include "formats/report_fields.h"

namespace qbx::native {

namespace {

bool InterfaceCharacter(char c) {
    // The cast matters because isspace is undefined for a negative char.
    return c != '/' && c != ':' && !std::isspace(static_cast<unsigned char>(c));
}

ReportFields Fields(const board::ControllerStatus& status, uint8_t quota) {
    ReportFields fields;
    fields.controllerType = board::sja1000::kControllerType;
    fields.sr = status.sr;
    fields.mr = status.mr;
    fields.rxerr = status.rxerr;
    fields.txerr = status.txerr;
    fields.ecc = status.ecc;
    fields.quota = quota;
    return fields;
}

ErrorReport CodeOnly(uint8_t code) {
    ErrorReport report;
    report.code = code;
    report.data[QBX_ERROR_BYTE_CODE] = code;
    return report;
}

}  // namespace

// out is emptied first, so each refusal leaves an empty string. Everything after the first key
// counts as the name, and since length stays below kInterfaceNameSize the terminator still fits.
bool InterfaceOfDeviceName(const char* deviceName, char (&out)[kInterfaceNameSize]) {
    out[0] = '\0';
    const char* key = deviceName ? std::strstr(deviceName, kNameKey) : nullptr;
    if (!key) return false;
    // sizeof counts the key's terminator, so one is taken off to land right behind the key.
    const char* name = key + sizeof kNameKey - 1;
    const size_t length = std::strlen(name);
    if (length == 0 || length >= kInterfaceNameSize) return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        if (!InterfaceCharacter(name[i])) return false;
    }
    std::memcpy(out, name, length + 1);
    return true;
}

CanFrame FrameOfRequest(const CCANRequest& request) {
    CanFrame frame;
    frame.id = request.id;
    frame.ext = request.ext != 0;
    frame.fd = request.fd != 0;
    // Remote frames exist only in classic CAN, bit rate switching and the error state flag only in
    // CAN FD, so flags that do not fit the format are dropped.
    frame.rtr = !frame.fd && request.rtr != 0;
    frame.brs = frame.fd && request.brs != 0;
    frame.esi = frame.fd && request.esi != 0;
    frame.dlc = frame.fd ? CanFdDlc(request.len) : uint8_t(request.len > CanFrame::kMaxData ? CanFrame::kMaxData : request.len);
    const unsigned bytes = frame.WireLength();
    // An FD length the frame check let through is one of the FD lengths:
    // exactly the code's length; the bound guards the copy all the same.
    std::memcpy(frame.data, request.dataArea, bytes < request.len ? bytes : request.len);
    return frame;
}

void FillRequest(CCANRequest& request, const CanFrame& frame) {
    request.type = QBX_REQUEST_CAN;
    request.id = frame.id;
    request.ext = frame.ext ? 1 : 0;
    request.rtr = frame.rtr ? 1 : 0;
    request.fd = frame.fd ? 1 : 0;
    request.brs = frame.brs ? 1 : 0;
    request.esi = frame.esi ? 1 : 0;
    // A classic frame's length code may be above 8 (the wire still carries 8).
    request.len = frame.fd ? uint16_t(frame.WireLength()) : frame.dlc;
    static_assert(CanFrame::kMaxFdData <= sizeof request.dataArea, "data area too small");
    std::memcpy(request.dataArea, frame.data, frame.WireLength());
}

board::AcceptanceRules RulesOf(uint8_t defaultMask, const std::vector<ListedRule>& standardRules) {
    board::AcceptanceRules rules;
    rules.Add(board::AcceptanceRules::kDefaultLower, board::AcceptanceRules::kDefaultUpper, defaultMask);
    for (const ListedRule& rule : standardRules) {
        rules.Add(uint32_t(rule.lower), uint32_t(rule.upper), rule.action);
    }
    return rules;
}

ErrorReports ReportsOfErrorFrame(host::ControllerState& state, uint8_t* quota, uint32_t classes,
                                 const uint8_t data[8]) {
    const host::ErrorFrameEffect effect = host::ApplyErrorFrame(state, classes, data);
    // Stored before any report is built, so the state report below describes the controller after
    // this frame.
    state = effect.after;
    ErrorReports out;
    const auto add = [&out](const ErrorReport& report) {
        if (out.count < kMaxReportsPerErrorFrame) out.reports[out.count++] = report;
    };
    if (effect.overrun) add(OverrunReport());
    if (effect.stateChanged) add(StateReport(state));
    for (int e = 0; e < effect.busErrors && e < 2; ++e) {
        // With a quota of 1 and two bus errors, the first is reported carrying quota 0 and the
        // second is dropped. Overrun and state reports do not draw on the quota.
        if (*quota == 0) break;
        --*quota;
        board::ControllerStatus status = state.Status();
        status.ecc = effect.ecc[e];
        ErrorReport report;
        report.code = QBX_ERROR_BUS;
        WriteBusErrorReport(QBX_ERROR_BUS, Fields(status, *quota), ErrorReportBytes(report.data));
        add(report);
    }
    return out;
}

ErrorReport StateReport(const host::ControllerState& state) {
    ErrorReport report;
    report.code = QBX_ERROR_STATE;
    WriteStateReport(QBX_ERROR_STATE, Fields(state.Status(), 0), ErrorReportBytes(report.data));
    return report;
}

ErrorReport OverrunReport() { return CodeOnly(QBX_ERROR_OVERRUN); }

void WriteStatus(const board::ControllerStatus& registers, uint8_t quota, uint8_t (&out)[QBX_STATUS_REPORT_SIZE]) {
    // out is a reference to the array, so sizeof covers the whole report; clearing it first leaves
    // no old bytes where WriteStatusReport writes none.
    std::memset(out, 0, sizeof out);
    WriteStatusReport(Fields(registers, quota), StatusReportBytes(out));
}

}  // namespace qbx::native
