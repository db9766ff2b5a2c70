#ifndef QBX_DRIVERS_SOCKETCAN_SOCKETCAN_CONVERSION_H
#define QBX_DRIVERS_SOCKETCAN_SOCKETCAN_CONVERSION_H

// What the CAN interface driver computes without a kernel, so it is tested on
// every machine: the interface a device name names, a request as the socket's
// frame and back, the acceptance rules of the driver's filter rules, and the
// error reports of one error frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include <qbxl2/requests.h>

#include "boards/acceptance_rules.h"
#include "core/list_guard.h"
#include "formats/can_frame.h"
#include "host/socketcan_mapping.h"

namespace qbx::native {

// The key in a device name that chooses the kind; the interface name follows it.
inline constexpr char kNameKey[] = "socketcan_";
// Room for an interface name and its terminating zero (the kernel's IFNAMSIZ).
constexpr size_t kInterfaceNameSize = 16;

// The interface that `deviceName` names: the text after the first name key,
// which must be a possible interface name (1 to 15 characters, none of them
// '/', ':' or white space, not "." or ".."). False, with `out` empty, otherwise.
bool InterfaceOfDeviceName(const char* deviceName, char (&out)[kInterfaceNameSize]);

// The frame a request sends: a classic frame's length code is `len` (0..8),
// an FD frame's the code of its FD length. The request is checked already
// (qbx::CheckFrame).
CanFrame FrameOfRequest(const CCANRequest& request);
// A received frame into a request: identifier, flags, `len` (a classic
// frame's length code, an FD frame's byte count) and the bytes it carries.
void FillRequest(CCANRequest& request, const CanFrame& frame);

// The acceptance rules a PeliCAN board applies for the same filter rules: the
// default rule from the default mask, then the standard-identifier rules in
// list order. Extended frames always pass.
board::AcceptanceRules RulesOf(uint8_t defaultMask, const std::vector<ListedRule>& standardRules);

// One error report: its code (the subType) and its 8 data bytes.
struct ErrorReport {
    uint8_t code = 0;
    uint8_t data[QBX_ERROR_REPORT_SIZE] = {};
};
// Up to an overrun, a change of state and two bus errors.
constexpr size_t kMaxReportsPerErrorFrame = 4;
struct ErrorReports {
    ErrorReport reports[kMaxReportsPerErrorFrame];
    size_t count = 0;
};
// What an error frame (`classes`, `data`) reports, as the boards' SocketCAN
// side reports it: the controller's registers change (`state`), a lost frame
// is an overrun, a change of the error state a state report, and each bus
// error a bus-error report while `*quota` is above 0 (each lowers it; the
// report carries what is left).
ErrorReports ReportsOfErrorFrame(host::ControllerState& state, uint8_t* quota, uint32_t classes,
                                 const uint8_t data[8]);
// A state report of the registers (a change by command: bus on, bus off).
ErrorReport StateReport(const host::ControllerState& state);
// The overrun report of frames the kernel dropped.
ErrorReport OverrunReport();
// A status report's 8 bytes from the registers and the quota.
void WriteStatus(const board::ControllerStatus& registers, uint8_t quota, uint8_t (&out)[QBX_STATUS_REPORT_SIZE]);

}  // namespace qbx::native

#endif
