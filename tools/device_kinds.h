#ifndef QBX_TOOLS_DEVICE_KINDS_H
#define QBX_TOOLS_DEVICE_KINDS_H

// What qbx knows about the kinds of device a name can choose, for messages a
// newcomer can act on: the name forms, which drivers this library has, the
// bit-rate table of each kind's controller. Everything comes from the
// library's table of driver kinds (its rows' tool fields).

#include <string>

#include <qbxl2/can_device.h>

#include "facade/tool_view.h"
#include "tool_options.h"

namespace qbx::tool {

// A kind as the tool lists it: the row's name key, description and example,
// whether a name creates its driver, and the row itself for the rest (chip,
// send-only, rule bounds, configured frame lists).
struct DeviceKind {
    const char* marker;        // the substring of the name that chooses the kind
    const char* description;
    const char* example;       // a name of that form
    bool driverBuilt;          // the library creates this kind's driver
    const qbx::DriverKind* row;
};

// The kind the facade chooses for `name` (the library's own choice), or null
// when it chooses none or one the tool does not list.
const DeviceKind* FindDeviceKind(const char* name);

// "a " or "an " for a description.
std::string Article(const char* description);

// The explanation that follows a failed operation, or "" when there is none
// to add: -6 for a name that chooses no driver or a kind whose driver is not
// built, -1 for a device that is not there, -16 from BusOn with the rates of
// the kind's bit-rate table.
std::string ExplainFailure(const char* operation, long code, const char* name, const CCANDevice& device,
                           const BusOptions& bus);

// CheckResult with the explanation on the next line.
bool CheckDeviceResult(const char* operation, long code, const char* name, const CCANDevice& device,
                       const BusOptions& bus);

// The bit rate in bit/s that `bus` selects (a macro through its bus timing).
double BitsPerSecond(const BusOptions& bus);

}  // namespace qbx::tool

#endif
