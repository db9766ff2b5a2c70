// The registry on POSIX: the configuration store is the only one.

#include "platform/store_registry.h"

namespace qbx::os {

long OpenRegistryKey(RegKey parent, const char* subKey, RegKey* result) {
    return detail::StoreOpenKey(parent, subKey, result);
}

long QueryRegistryValue(RegKey key, const char* valueName, uint32_t* type, void* data, uint32_t* size) {
    return detail::StoreQueryValue(key, valueName, type, data, size);
}

bool QueryRegistryDword(RegKey key, const char* valueName, uint32_t* value) {
    return detail::StoreQueryDword(key, valueName, value);
}

long CloseRegistryKey(RegKey key) {
    return detail::StoreCloseKey(key);
}

}  // namespace qbx::os
