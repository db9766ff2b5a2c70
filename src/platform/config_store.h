#ifndef QBX_PLATFORM_CONFIG_STORE_H
#define QBX_PLATFORM_CONFIG_STORE_H

// The configuration store: an in-memory key tree in the shape of the Windows
// registry, filled from .reg files (reg_parser.h) and read through registry.h.
//
// Key paths are backslash-separated and begin with a root key, spelled out
// ("HKEY_LOCAL_MACHINE") or abbreviated ("HKLM"). Key and value names compare
// without regard to ASCII case; the spelling first written is kept for display.
// Empty path components ("a\\\\b", a trailing "\\") are ignored. A key nests at
// most kMaxKeyDepth names below its root key; deeper keys are refused (every
// ancestor is stored with its whole path, so a key costs memory in proportion
// to its depth times its path's length).
//
// The process store is loaded once, on first use, from the files named by
// QBX_REGISTRY (separated by the platform's list separator, ':' on POSIX; set
// but empty means no files), else from the *.reg files of the platform's
// configuration folders (config_folders.h; on POSIX /etc/qbxl2, then
// ~/.config/qbxl2), each folder sorted by file name; later files override
// earlier ones. All process-store functions are
// thread-safe: they hold one lock while they read or change the store.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::config {

// Registry value type codes.
constexpr uint32_t kTypeNone = 0;
constexpr uint32_t kTypeString = 1;
constexpr uint32_t kTypeExpandString = 2;
constexpr uint32_t kTypeBinary = 3;
constexpr uint32_t kTypeDword = 4;
constexpr uint32_t kTypeDwordBigEndian = 5;
constexpr uint32_t kTypeMultiString = 7;
constexpr uint32_t kTypeQword = 11;
constexpr uint32_t kDwordBytes = 4;

struct Value {
    std::string name;            // as written; "" is the default value ("@")
    uint32_t type = kTypeNone;
    std::vector<uint8_t> data;   // strings: UTF-8 with a terminating 0
    int line = 0;                // line of its definition in the file (0: none)
};

struct Key {
    std::string path;                      // root spelled out, names as first written
    int line = 0;                          // line that first created it (0: none)
    std::map<std::string, Value> values;   // by upper-case name
};

// One problem found while reading configuration files.
struct Problem {
    std::string file;
    int line = 0;   // 0: the file as a whole
    std::string message;
};

// The deepest key the store holds: names below the root key ("HKLM\A\B" is
// two deep). Windows allows 512; configuration keys need far fewer.
constexpr size_t kMaxKeyDepth = 64;

// ASCII upper case.
std::string FoldCase(std::string_view text);
// Upper-case path with the root spelled out; empty when the root is unknown.
std::string NormalizeKeyPath(std::string_view path);
// The number of key names below the root key in `path` (the root itself and
// empty components not counted).
size_t KeyDepth(std::string_view path);
// The spelled-out root of a known root name ("HKLM" -> "HKEY_LOCAL_MACHINE"),
// empty otherwise.
std::string_view CanonicalRoot(std::string_view root);

// The 32-bit number of a dword value; false for any other type or size.
bool DwordOf(const Value& value, uint32_t* number);
Value MakeDword(std::string_view name, uint32_t number);
Value MakeString(std::string_view name, std::string_view text);

class Store {
public:
    // Creates the key and its missing ancestors (they get `line`). False when
    // the root is unknown or the key is deeper than kMaxKeyDepth. Root keys
    // always exist, stored or not.
    bool CreateKey(std::string_view path, int line = 0);
    // Removes the key and all keys below it. False when absent or a root key.
    bool DeleteKey(std::string_view path);
    // Sets (replaces) a value, creating the key. False when CreateKey would be.
    bool SetValue(std::string_view keyPath, Value value);
    // False when the key or the value is absent.
    bool DeleteValue(std::string_view keyPath, std::string_view name);

    bool KeyExists(std::string_view path) const;
    // Null when absent (also for a root key that holds no values).
    const Key* FindKey(std::string_view path) const;
    const Value* FindValue(std::string_view keyPath, std::string_view name) const;
    // The keys directly below `path`, in upper-case name order.
    std::vector<const Key*> SubKeys(std::string_view path) const;
    const std::map<std::string, Key>& Keys() const { return keys_; }
    // The bytes the store holds, counted: the texts and data of its keys and
    // values plus the size of a container node for each of them.
    size_t Footprint() const;

private:
    Key* Ensure(std::string_view path, int line);

    std::map<std::string, Key> keys_;   // by normalized path
};

// ---- the process store ------------------------------------------------------

// Replaces the process store (it then counts as loaded).
void InstallStore(Store store);
// Whether the process store is the registry a program reads: when QBX_REGISTRY
// is set, or once the program filled or changed the store itself (InstallStore
// and the changes below; a reload from the environment ends that). POSIX always
// reads the store; Windows reads its system registry otherwise.
bool StoreTakesRegistryPlace();
// Reads the configuration files again; returns the problems found.
std::vector<Problem> ReloadFromEnvironment();
// Problems of the last load from files (empty after InstallStore).
std::vector<Problem> LastLoadProblems();
// The files a load reads now, in order.
std::vector<std::string> ConfigurationFiles();
// The *.reg files of a folder, sorted by name; empty when it cannot be read.
std::vector<std::string> RegFilesIn(const std::string& folder);

bool KeyExists(std::string_view path);
// Copies the value out under the lock; false when absent.
bool QueryValue(std::string_view keyPath, std::string_view name, Value* value);

// Copies of the keys directly below `path` (names and values), under the lock.
std::vector<Key> SubKeysOf(std::string_view path);

// Changes to the process store (for tests and tools).
bool CreateKey(std::string_view path);
bool DeleteKey(std::string_view path);
bool SetValue(std::string_view keyPath, Value value);
bool SetDword(std::string_view keyPath, std::string_view name, uint32_t number);
bool SetString(std::string_view keyPath, std::string_view name, std::string_view text);
bool DeleteValue(std::string_view keyPath, std::string_view name);

}  // namespace qbx::config

#endif
