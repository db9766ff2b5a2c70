#ifndef QBX_CORE_DEVICE_CONFIG_H
#define QBX_CORE_DEVICE_CONFIG_H

// A device's own configuration values: the key
// HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<device name>
// (the system registry on Windows, the configuration store elsewhere).

#include <cstdint>

namespace qbx {

// The dword `valueName` of the device's key; false when it is not set.
bool ReadDeviceDword(const char* deviceName, const char* valueName, uint32_t* out);

}  // namespace qbx

#endif
