#ifndef QBX_PLATFORM_REGISTRY_H
#define QBX_PLATFORM_REGISTRY_H

// Key-open, value-query and key-close. On POSIX they read the configuration
// store (config_store.h), which stands in for the Windows registry; on Windows
// they read the system registry, or the store while it takes the registry's
// place (config::StoreTakesRegistryPlace). Results follow the registry's
// convention: 0 for success, non-zero when the key or value does not exist.

#include <cstdint>

namespace qbx::os {

using RegKey = uint32_t;
constexpr RegKey kHKeyLocalMachine = 0x80000002u;
constexpr uint32_t kRegTypeDword = 4;

// Opens `subKey` (backslash-separated, case-insensitive) below `parent`.
long OpenRegistryKey(RegKey parent, const char* subKey, RegKey* result);
// Reads a value: type code into *type, at most *size bytes into data, and the
// value's size into *size. Non-zero when absent (or the key is not open).
long QueryRegistryValue(RegKey key, const char* valueName, uint32_t* type, void* data, uint32_t* size);
// Convenience: a 32-bit dword value; false when absent or not a 4-byte dword.
bool QueryRegistryDword(RegKey key, const char* valueName, uint32_t* value);
long CloseRegistryKey(RegKey key);

}  // namespace qbx::os

#endif
