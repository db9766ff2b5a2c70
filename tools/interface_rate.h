#ifndef QBX_TOOLS_INTERFACE_RATE_H
#define QBX_TOOLS_INTERFACE_RATE_H

// A bus that is up is used as it is: the rate qbx asks for on a CAN interface.
//
// Without --bitrate, --btr or --macro, a device name that reaches a CAN
// interface with bit timing (the host boards' names: mpcan_can0, dpm_can0)
// goes on the bus at the rate the interface runs at, which the library then
// uses without changing anything; an interface that is down needs a rate
// option. Interfaces without a rate (vcan), names that reach no interface and
// kinds that only send keep the default rate. A rate option is applied as
// given (the library sets the interface where it may, else tells the
// `ip link` command).

#include <string>

#include "tool_options.h"

namespace qbx::tool {

// The interface's own rate is what the library gets for a CAN interface.
struct InterfaceFacts {
    bool found = false;           // the name reaches a CAN interface
    std::string name;
    bool up = false;
    bool hasBitTiming = false;
    uint32_t bitRate = 0;         // bit/s
};

// Chooses the rate in *bus for `device` from the facts; false with the reason.
bool ChooseRateFor(const char* device, const InterfaceFacts& facts, BusOptions* bus, std::string* error);
// The same with the interface the device name reaches now.
bool ChooseBusRate(const char* device, BusOptions* bus, std::string* error);

}  // namespace qbx::tool

#endif
