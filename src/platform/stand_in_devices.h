#ifndef QBX_PLATFORM_STAND_IN_DEVICES_H
#define QBX_PLATFORM_STAND_IN_DEVICES_H

// The stand-in side of device access (internal to src/platform): each OS
// folder's OpenDevice and DeviceControl serve the names registered in the
// device namespace through these, and reach the system's own devices
// otherwise (where it has any).

#include "platform/platform.h"

namespace qbx::os::detail {

// `path` without a leading "\\.\".
const char* StripDevicePrefix(const char* path);
// False when no stand-in is registered under `name`. True when one is: then
// *handle is the new device handle, or kInvalidDevice when the name is open
// already or the stand-in refused.
bool OpenStandIn(const char* name, Handle* handle);
// A control request to the stand-in behind `device`; false when it fails or
// `device` is no open stand-in device.
bool ControlStandIn(Handle device, uint32_t code, void* buffer, uint32_t length, uint32_t* returned);

}  // namespace qbx::os::detail

#endif
