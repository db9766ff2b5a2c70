// Device access on POSIX: kernel-mode drivers are reached only through their
// stand-ins in the device namespace.

#include "platform/platform.h"
#include "platform/stand_in_devices.h"

namespace qbx::os {

Handle OpenDevice(const char* path) {
    if (path == nullptr) {
        return kInvalidDevice;
    }
    Handle handle = kInvalidDevice;
    (void)detail::OpenStandIn(detail::StripDevicePrefix(path), &handle);
    return handle;
}

bool DeviceControl(Handle device, uint32_t code, void* buffer, uint32_t length, uint32_t* returned) {
    if (buffer == nullptr && length != 0) {
        return false;
    }
    return detail::ControlStandIn(device, code, buffer, length, returned);
}

}  // namespace qbx::os
