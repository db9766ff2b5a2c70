// The configuration store's key tree and the process-wide store.
#include "platform/config_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/config_folders.h"
#include "platform/reg_parser.h"

namespace qbx::config {

namespace {

constexpr char kSeparator = '\\';
constexpr char kEnvironmentVariable[] = "QBX_REGISTRY";
// Upper case because it is compared with a name already folded by FoldCase.
constexpr char kRegExtension[] = ".REG";

struct RootName {
    const char* abbreviation;
    const char* name;
};

// Either spelling is accepted on input, but keys are stored under the full name, so HKLM and
// HKEY_LOCAL_MACHINE reach the same key.
constexpr RootName kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT"},     {"HKCU", "HKEY_CURRENT_USER"},
    {"HKLM", "HKEY_LOCAL_MACHINE"},    {"HKU", "HKEY_USERS"},
    {"HKCC", "HKEY_CURRENT_CONFIG"},
};

// The non-empty components of a backslash-separated path.
std::vector<std::string_view> SplitPath(std::string_view path) {
    // The parts are views into `path` and must not outlive it. Leading, doubled and trailing
    // separators add no part.
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(kSeparator, start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Root spelled out plus the remaining components as written; empty parts list
// when the root is unknown.
std::vector<std::string> DisplayParts(std::string_view path) {
    std::vector<std::string_view> parts = SplitPath(path);
    if (parts.empty()) return {};
    std::string_view root = CanonicalRoot(parts[0]);
    if (root.empty()) return {};
    std::vector<std::string> result{std::string(root)};
    for (size_t i = 1; i < parts.size(); ++i) result.emplace_back(parts[i]);
    return result;
}

std::string Join(const std::vector<std::string>& parts, size_t count) {
    std::string joined;
    for (size_t i = 0; i < count && i < parts.size(); ++i) {
        if (i) joined += kSeparator;
        joined += parts[i];
    }
    return joined;
}

// What a std::map node costs besides its element: three links and a colour.
constexpr size_t kMapNodeLinks = 4 * sizeof(void*);

// An empty string also counts as a root here, so callers rule out an invalid path first.
bool IsRoot(const std::string& normalized) {
    return normalized.find(kSeparator) == std::string::npos;
}

bool EndsWithRegExtension(const std::string& name) {
    // The size leaves out the terminating zero. The strict comparison refuses a file named just
    // ".reg".
    size_t size = sizeof kRegExtension - 1;
    return name.size() > size && FoldCase(name.substr(name.size() - size)) == kRegExtension;
}

// ---- process store ----------------------------------------------------------

struct ProcessStore {
    // The mutex guards all the other fields. The files are read on first use, not at start-up.
    std::mutex mutex;
    bool loaded = false;
    Store store;
    std::vector<Problem> problems;
    bool changedByProgram = false;
};

ProcessStore& Process() {
    static ProcessStore process;
    return process;
}

std::vector<std::string> SplitList(const char* list) {
    const char separator = os::PathListSeparator();
    std::vector<std::string> files;
    std::string_view rest(list);
    while (!rest.empty()) {
        // Without a further separator find returns npos, and min turns that into the end of the
        // list. The same clamp below keeps remove_prefix within the view after the last name.
        size_t end = std::min(rest.find(separator), rest.size());
        if (end > 0) files.emplace_back(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return files;
}

// The caller holds the mutex. The result is built in locals and moved in at the end, so an
// exception while reading leaves the previous store in place.
void LoadLocked(ProcessStore& process) {
    Store store;
    std::vector<Problem> problems;
    for (const std::string& file : ConfigurationFiles()) {
        std::string error;
        if (!LoadRegFile(file, store, problems, &error)) problems.push_back({file, 0, error});
    }
    process.store = std::move(store);
    process.problems = std::move(problems);
    process.loaded = true;
}

// Runs `action` on the loaded process store under its lock.
template <typename Action>
auto WithStore(Action action) {
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    if (!process.loaded) LoadLocked(process);
    return action(process.store);
}

// The same for an action that changes the store.
template <typename Action>
auto ChangeStore(Action action) {
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    if (!process.loaded) LoadLocked(process);
    // Set before the action runs, so an attempt that returns false also makes
    // StoreTakesRegistryPlace answer true.
    process.changedByProgram = true;
    return action(process.store);
}

}  // namespace

// ---- names and values -------------------------------------------------------

std::string FoldCase(std::string_view text) {
    // Folds ASCII letters only and leaves other bytes alone, so key lookup does not depend on the
    // locale.
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return folded;
}

std::string_view CanonicalRoot(std::string_view root) {
    std::string folded = FoldCase(root);
    for (const RootName& entry : kRoots)
        if (folded == entry.abbreviation || folded == entry.name) return entry.name;
    return {};
}

size_t KeyDepth(std::string_view path) {
    size_t names = 0;
    bool inName = false;
    for (char c : path) {
        if (c != kSeparator && !inName) ++names;
        inName = c != kSeparator;
    }
    return names == 0 ? 0 : names - 1;
}

// Yields the form used as map key: `hklm\Software\` becomes `HKEY_LOCAL_MACHINE\SOFTWARE`. An
// unknown root gives an empty string, which never occurs as a key because Ensure stores nothing
// without a root.
std::string NormalizeKeyPath(std::string_view path) {
    std::vector<std::string> parts = DisplayParts(path);
    return FoldCase(Join(parts, parts.size()));
}

bool DwordOf(const Value& value, uint32_t* number) {
    if (value.type != kTypeDword || value.data.size() != kDwordBytes) return false;
    uint32_t result = 0;
    // The least significant byte comes first: 10 27 00 00 reads as 0x2710, or 10000. MakeDword
    // writes the same order.
    for (size_t i = 0; i < kDwordBytes; ++i) result |= static_cast<uint32_t>(value.data[i]) << (8 * i);
    if (number) *number = result;
    return true;
}

Value MakeDword(std::string_view name, uint32_t number) {
    Value value{std::string(name), kTypeDword, {}, 0};
    for (size_t i = 0; i < kDwordBytes; ++i) value.data.push_back(static_cast<uint8_t>(number >> (8 * i)));
    return value;
}

Value MakeString(std::string_view name, std::string_view text) {
    Value value{std::string(name), kTypeString, {text.begin(), text.end()}, 0};
    // The terminating zero is part of the data, so an empty text still stores one byte.
    value.data.push_back(0);
    return value;
}

// ---- Store ------------------------------------------------------------------

Key* Store::Ensure(std::string_view path, int line) {
    if (KeyDepth(path) > kMaxKeyDepth) return nullptr;
    std::vector<std::string> parts = DisplayParts(path);
    Key* key = nullptr;
    std::string display;
    for (const std::string& part : parts) {
        if (!display.empty()) display += kSeparator;
        display += part;
        auto [it, inserted] = keys_.try_emplace(FoldCase(display));
        if (inserted) {
            it->second.path = display;
            it->second.line = line;
        }
        key = &it->second;
    }
    return key;
}

bool Store::CreateKey(std::string_view path, int line) {
    return Ensure(path, line) != nullptr;
}

size_t Store::Footprint() const {
    size_t bytes = 0;
    for (const auto& [normalized, key] : keys_) {
        bytes += kMapNodeLinks + sizeof(std::pair<const std::string, Key>) + normalized.size() + key.path.size();
        for (const auto& [folded, value] : key.values) {
            bytes += kMapNodeLinks + sizeof(std::pair<const std::string, Value>) + folded.size() +
                     value.name.size() + value.data.size();
        }
    }
    return bytes;
}

bool Store::DeleteKey(std::string_view path) {
    std::string normalized = NormalizeKeyPath(path);
    // Roots cannot be deleted, and a key that was never created reports false.
    if (normalized.empty() || IsRoot(normalized)) return false;
    if (keys_.erase(normalized) == 0) return false;
    // The sub-keys sort together, though not always right after the key.
    std::string prefix = normalized + kSeparator;
    // SOFTWARE sorts between SOFT and SOFT\X because 'W' is below the backslash. Searching from
    // the prefix with its separator skips such siblings and keeps them from being erased.
    auto first = keys_.lower_bound(prefix), last = first;
    while (last != keys_.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
    keys_.erase(first, last);
    return true;
}

bool Store::SetValue(std::string_view keyPath, Value value) {
    Key* key = Ensure(keyPath, value.line);
    if (!key) return false;
    // The folded name is its own string, made before `value` is moved from. An existing value
    // whose name differs only in case is replaced.
    std::string name = FoldCase(value.name);
    key->values.insert_or_assign(std::move(name), std::move(value));
    return true;
}

bool Store::DeleteValue(std::string_view keyPath, std::string_view name) {
    auto it = keys_.find(NormalizeKeyPath(keyPath));
    return it != keys_.end() && it->second.values.erase(FoldCase(name)) > 0;
}

bool Store::KeyExists(std::string_view path) const {
    std::string normalized = NormalizeKeyPath(path);
    // A known root exists even in an empty store, whereas FindKey returns null for it until
    // something has been created beneath it.
    return !normalized.empty() && (IsRoot(normalized) || keys_.count(normalized) > 0);
}

const Key* Store::FindKey(std::string_view path) const {
    auto it = keys_.find(NormalizeKeyPath(path));
    return it == keys_.end() ? nullptr : &it->second;
}

const Value* Store::FindValue(std::string_view keyPath, std::string_view name) const {
    const Key* key = FindKey(keyPath);
    if (!key) return nullptr;
    auto it = key->values.find(FoldCase(name));
    // The pointer refers into the store and is lost when the value or its key is deleted.
    return it == key->values.end() ? nullptr : &it->second;
}

std::vector<const Key*> Store::SubKeys(std::string_view path) const {
    std::vector<const Key*> children;
    std::string normalized = NormalizeKeyPath(path);
    if (normalized.empty()) return children;
    std::string prefix = normalized + kSeparator;
    for (auto it = keys_.lower_bound(prefix);
         it != keys_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        // A further separator after the prefix means a deeper level: for A, the key A\B is listed
        // and A\B\C is not.
        if (it->first.find(kSeparator, prefix.size()) == std::string::npos)
            children.push_back(&it->second);
    }
    return children;
}

// ---- the process store ------------------------------------------------------

std::vector<std::string> RegFilesIn(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error), end;
    // A folder that cannot be opened yields an empty list, and an error midway keeps the names
    // found so far. Both use error codes, so neither throws.
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (EndsWithRegExtension(it->path().filename().string())) files.push_back(it->path().string());
    }
    // Directory order is unspecified; sorting makes it predictable which file overrides which.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> ConfigurationFiles() {
    // The variable replaces the default folders and does not add to them.
    if (const char* list = std::getenv(kEnvironmentVariable)) return SplitList(list);
    std::vector<std::string> files;
    for (const std::string& folder : os::DefaultConfigurationFolders()) {
        // Files are sorted within their folder only, so the folder order still decides between
        // folders.
        std::vector<std::string> found = RegFilesIn(folder);
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

void InstallStore(Store store) {
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    process.store = std::move(store);
    process.problems.clear();
    // Marking the store as loaded keeps a later first access from reading the files over the
    // installed one.
    process.loaded = true;
    process.changedByProgram = true;
}

bool StoreTakesRegistryPlace() {
    if (std::getenv(kEnvironmentVariable) != nullptr) return true;
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    // Does not trigger a load; without the variable, only changes made through this interface
    // count.
    return process.changedByProgram;
}

std::vector<Problem> ReloadFromEnvironment() {
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    // Changes made by the program are discarded along with the old store, hence the flag is
    // cleared too.
    LoadLocked(process);
    process.changedByProgram = false;
    return process.problems;
}

std::vector<Problem> LastLoadProblems() {
    ProcessStore& process = Process();
    std::lock_guard<std::mutex> lock(process.mutex);
    // Empty before the first load, which this call does not start.
    return process.problems;
}

bool KeyExists(std::string_view path) {
    return WithStore([&](Store& store) { return store.KeyExists(path); });
}

bool QueryValue(std::string_view keyPath, std::string_view name, Value* value) {
    return WithStore([&](Store& store) {
        const Value* found = store.FindValue(keyPath, name);
        // Copied while the lock is held. `value` may be null to test for existence, and it stays
        // untouched when nothing is found.
        if (found && value) *value = *found;
        return found != nullptr;
    });
}

std::vector<Key> SubKeysOf(std::string_view path) {
    return WithStore([&](Store& store) {
        std::vector<Key> copies;
        for (const Key* key : store.SubKeys(path)) copies.push_back(*key);
        return copies;
    });
}

bool CreateKey(std::string_view path) {
    return ChangeStore([&](Store& store) { return store.CreateKey(path); });
}

bool DeleteKey(std::string_view path) {
    return ChangeStore([&](Store& store) { return store.DeleteKey(path); });
}

bool SetValue(std::string_view keyPath, Value value) {
    return ChangeStore([&](Store& store) { return store.SetValue(keyPath, std::move(value)); });
}

bool SetDword(std::string_view keyPath, std::string_view name, uint32_t number) {
    return SetValue(keyPath, MakeDword(name, number));
}

bool SetString(std::string_view keyPath, std::string_view name, std::string_view text) {
    return SetValue(keyPath, MakeString(name, text));
}

bool DeleteValue(std::string_view keyPath, std::string_view name) {
    return ChangeStore([&](Store& store) { return store.DeleteValue(keyPath, name); });
}

}  // namespace qbx::config
