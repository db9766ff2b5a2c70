#ifndef QBX_PLATFORM_STORE_REGISTRY_H
#define QBX_PLATFORM_STORE_REGISTRY_H

// The registry operations of registry.h over the configuration store
// (internal to src/platform). POSIX serves registry.h with these alone; Win32
// uses them while the store takes the system registry's place
// (config::StoreTakesRegistryPlace).

#include "platform/registry.h"

namespace qbx::os::detail {

long StoreOpenKey(RegKey parent, const char* subKey, RegKey* result);
long StoreQueryValue(RegKey key, const char* valueName, uint32_t* type, void* data, uint32_t* size);
bool StoreQueryDword(RegKey key, const char* valueName, uint32_t* value);
long StoreCloseKey(RegKey key);

}  // namespace qbx::os::detail

#endif
