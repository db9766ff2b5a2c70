// The registry operations over the configuration store (store_registry.h). An
// open key is a 32-bit handle that names a key path; the store is consulted on every call, so a
// key deleted (or a store replaced) after opening simply yields "not found".
#include "platform/store_registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/config_store.h"
#include "platform/reg_results.h"

namespace qbx::os::detail {

namespace {

// Answers registry calls from the configuration store. StoreOpenKey checks that a key exists and
// enters its normalized path in the one table behind Keys(); the queries turn a handle back into
// that path and ask the store, and StoreCloseKey drops the entry. Root handles resolve through a
// fixed list instead, so they work without being opened. A mutex guards the table only and is
// released before the store is asked.
struct PredefinedKey {
    RegKey key;
    const char* path;
};

constexpr PredefinedKey kPredefinedKeys[] = {
    {0x80000000u, "HKEY_CLASSES_ROOT"},  {0x80000001u, "HKEY_CURRENT_USER"},
    {kHKeyLocalMachine, "HKEY_LOCAL_MACHINE"}, {0x80000003u, "HKEY_USERS"},
    {0x80000005u, "HKEY_CURRENT_CONFIG"},
};

// Opened handles count up from 1 and stay below the predefined keys; a closed
// handle is never given out again.
constexpr RegKey kFirstHandle = 1;
constexpr RegKey kLastHandle = 0x7FFFFFFFu;
constexpr size_t kMaxOpenKeys = 65536;

const char* PredefinedPath(RegKey key) {
    for (const PredefinedKey& entry : kPredefinedKeys)
        if (entry.key == key) return entry.path;
    return nullptr;
}

class KeyTable {
public:
    // Hands out a copy of the path, so a close on another thread cannot pull it away from the
    // caller.
    bool PathOf(RegKey key, std::string* path) {
        if (const char* predefined = PredefinedPath(key)) {
            *path = predefined;
            return true;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(key);
        if (it == open_.end()) return false;
        *path = it->second;
        return true;
    }

    // 0 when no handle is left.
    RegKey Add(std::string path) {
        std::lock_guard<std::mutex> lock(mutex_);
        // The two limits differ: closing a key makes room in the table but does not give its
        // number back. next_ can reach 0x80000000, which still fits its type.
        if (open_.size() >= kMaxOpenKeys || next_ > kLastHandle) return 0;
        RegKey key = next_++;
        open_.emplace(key, std::move(path));
        return key;
    }

    bool Remove(RegKey key) {
        // Closing a root handle succeeds and changes nothing, so it stays usable.
        if (PredefinedPath(key)) return true;
        std::lock_guard<std::mutex> lock(mutex_);
        return open_.erase(key) > 0;
    }

private:
    std::mutex mutex_;
    std::map<RegKey, std::string> open_;
    RegKey next_ = kFirstHandle;
};

KeyTable& Keys() {
    static KeyTable table;
    return table;
}

uint32_t ValueSize(const config::Value& value) {
    return static_cast<uint32_t>(std::min<size_t>(value.data.size(), UINT32_MAX));
}

}  // namespace

long StoreOpenKey(RegKey parent, const char* subKey, RegKey* result) {
    if (!result) return kRegInvalidParameter;
    *result = 0;
    std::string path;
    if (!Keys().PathOf(parent, &path)) return kRegInvalidHandle;
    // A null or empty subKey opens the parent itself again, under a new handle.
    if (subKey && *subKey) path = path + '\\' + subKey;
    std::string normalized = config::NormalizeKeyPath(path);
    if (normalized.empty() || !config::KeyExists(normalized)) return kRegNotFound;
    RegKey key = Keys().Add(std::move(normalized));
    if (key == 0) return kRegOutOfHandles;
    *result = key;
    return kRegSuccess;
}

long StoreQueryValue(RegKey key, const char* valueName, uint32_t* type, void* data, uint32_t* size) {
    if (data && !size) return kRegInvalidParameter;
    std::string path;
    if (!Keys().PathOf(key, &path)) return kRegInvalidHandle;
    config::Value value;
    if (!config::QueryValue(path, valueName ? valueName : "", &value)) return kRegNotFound;
    if (type) *type = value.type;
    if (!size) return kRegSuccess;
    // The buffer size must be saved before *size is overwritten with the value's full size.
    uint32_t room = *size;
    uint32_t needed = ValueSize(value);
    *size = needed;
    if (!data) return kRegSuccess;
    // A short buffer gets the first part: a 10-byte value with room for 4 copies 4 bytes, sets
    // *size to 10 and returns kRegMoreData.
    if (!value.data.empty()) std::memcpy(data, value.data.data(), std::min(room, needed));
    return needed > room ? kRegMoreData : kRegSuccess;
}

bool StoreQueryDword(RegKey key, const char* valueName, uint32_t* number) {
    std::string path;
    if (!number || !Keys().PathOf(key, &path)) return false;
    config::Value value;
    return config::QueryValue(path, valueName ? valueName : "", &value) &&
           config::DwordOf(value, number);
}

long StoreCloseKey(RegKey key) { return Keys().Remove(key) ? kRegSuccess : kRegInvalidHandle; }

}  // namespace qbx::os::detail
