#ifndef QBX_FACADE_TOOL_VIEW_H
#define QBX_FACADE_TOOL_VIEW_H

// What the qbx tool reads of the library beyond the public headers, in one
// place: the table of driver kinds (which kind a name chooses and what the tool
// says about it), the bit-rate table of a kind's controller, a bit-rate
// macro's bit time and register fields, the library's local-time conversion,
// the kernel's CAN support and CAN interfaces (Linux) with the one a device
// name reaches, the USB library's
// skipped ports, and the configuration
// store with its .reg reader (`qbx config check` reads files as the library
// does).

#include <cstdint>
#include <string>
#include <vector>

#include "facade/driver_kinds.h"
#include "platform/config_store.h"
#include "platform/reg_parser.h"

namespace qbx::view {

// The nominal rates in kbit/s of the chip's bit-rate table, in table order
// (62 stands for 62.5); empty for Chip::kNone.
std::vector<uint16_t> BitRates(Chip chip);

// The bit time in nanoseconds of a bit-rate macro (0 when it has none).
uint32_t BitTimeNs(uint16_t macro);

// The bus timing registers of a macro and their fields, +1 applied.
struct MacroFields {
    uint8_t btr0, btr1;
    uint32_t tseg1, tseg2;     // time segments 1 and 2 in quanta (the sample point lies between)
    uint32_t quanta;           // per bit: the synchronisation segment, TSEG1 and TSEG2
};
MacroFields FieldsOf(uint16_t macro);
// The macro of BTR0 and BTR1.
uint16_t MacroOf(uint8_t btr0, uint8_t btr1);

// Whether the kernel offers CAN sockets, and the names of its CAN interfaces
// in order of interface index (false and none where there is no SocketCAN).
bool CanSocketsAvailable();
std::vector<std::string> CanInterfaceNames();

// The CAN interface a device name reaches through the library's host boards
// (Linux), as it is now: the tool leaves its rate and mode alone unless asked.
struct CanInterfaceState {
    std::string name;
    bool up = false;
    bool hasBitTiming = false;   // a CAN controller; vcan has no rate
    uint32_t bitRate = 0;        // bit/s
    bool listenOnly = false;
};
// False when the name reaches no CAN interface.
bool CanInterfaceOfDevice(const char* deviceName, CanInterfaceState* out);

struct CalendarTime {
    int year, month, day, hour, minute, second;
};
// The local time of `seconds` since the epoch (the library's thread-safe
// conversion, which the drivers use on their threads); false when it fails.
bool LocalTimeOf(int64_t seconds, CalendarTime* out);

// The USB library's port entries that are no adapters, one "path<TAB>reason"
// line each; empty when the library tells none.
std::string SkippedUsbPorts();

}  // namespace qbx::view

#endif
