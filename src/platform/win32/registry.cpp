// The registry on Windows: the system registry through the registry calls,
// or the configuration store while it takes the registry's place (QBX_REGISTRY
// set, or a store the program filled itself). Key handles are the system's
// HKEY values, which fit 32 bits like the predefined keys (sign-extended).

#include <windows.h>

#include "platform/config_store.h"
#include "platform/reg_results.h"
#include "platform/store_registry.h"

namespace qbx::os {

namespace {

// The predefined keys (HKEY_CLASSES_ROOT ...) have the top bit set and are
// never closed.
constexpr RegKey kPredefinedKeyBit = 0x80000000u;

HKEY ToSystemKey(RegKey key) {
    return reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(key)));
}

bool FromSystemKey(HKEY system, RegKey* key) {
    const auto value = reinterpret_cast<intptr_t>(system);
    if (value != static_cast<int32_t>(value)) {
        return false;
    }
    *key = static_cast<RegKey>(static_cast<uint32_t>(value));
    return true;
}

bool UseStore() {
    return config::StoreTakesRegistryPlace();
}

}  // namespace

long OpenRegistryKey(RegKey parent, const char* subKey, RegKey* result) {
    if (UseStore()) return detail::StoreOpenKey(parent, subKey, result);
    if (!result) return kRegInvalidParameter;
    *result = 0;
    HKEY opened = nullptr;
    const LONG status = ::RegOpenKeyExA(ToSystemKey(parent), subKey ? subKey : "", 0, KEY_READ, &opened);
    if (status != ERROR_SUCCESS) return status;
    if (!FromSystemKey(opened, result)) {
        ::RegCloseKey(opened);
        return kRegOutOfHandles;
    }
    return kRegSuccess;
}

long QueryRegistryValue(RegKey key, const char* valueName, uint32_t* type, void* data, uint32_t* size) {
    if (UseStore()) return detail::StoreQueryValue(key, valueName, type, data, size);
    if (data && !size) return kRegInvalidParameter;
    DWORD systemType = 0;
    DWORD systemSize = size ? *size : 0;
    const LONG status = ::RegQueryValueExA(ToSystemKey(key), valueName ? valueName : "", nullptr, &systemType,
                                           static_cast<BYTE*>(data), size ? &systemSize : nullptr);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (type) *type = systemType;
        if (size) *size = systemSize;
    }
    return status;
}

bool QueryRegistryDword(RegKey key, const char* valueName, uint32_t* value) {
    if (UseStore()) return detail::StoreQueryDword(key, valueName, value);
    if (!value) return false;
    uint32_t type = 0;
    uint32_t number = 0;
    uint32_t size = sizeof(number);
    if (QueryRegistryValue(key, valueName, &type, &number, &size) != kRegSuccess || type != kRegTypeDword ||
        size != sizeof(number)) {
        return false;
    }
    *value = number;
    return true;
}

long CloseRegistryKey(RegKey key) {
    if (UseStore()) return detail::StoreCloseKey(key);
    if ((key & kPredefinedKeyBit) != 0) return kRegSuccess;
    return ::RegCloseKey(ToSystemKey(key));
}

}  // namespace qbx::os
