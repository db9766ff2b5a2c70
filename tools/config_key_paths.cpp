// Keys near the simulated device's schema path.
#include "config_key_paths.h"

#include <algorithm>

#include "demo_schema.h"
#include "facade/tool_view.h"

namespace qbx::tool {

namespace {

using config::FoldCase;
using config::Key;

// Finds registry-style keys that look meant for the simulated device but lie where it does not
// read, and files that give it no frame list. Paths are split into case-folded components and
// compared with those of kDevicesKey, and an edit distance decides whether a differing component
// is a likely misspelling. CheckKeyPaths runs one PathChecker over a store, which appends its
// findings to the caller's problem list.
constexpr size_t kMaxNearDistance = 2;
constexpr char kSeparator = '\\';
constexpr char kDemoMarker[] = "DEMO";   // what a simulated device's name contains

// Empty components are dropped, so doubled, leading and trailing separators make no difference.
// The position after the last component is size() + 1, which ends the loop.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(kSeparator, start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Levenshtein distance with a single row: before row i is computed, row[j] holds the distance
// between the first i - 1 letters of a and the first j of b. Swapped letters cost two changes, so
// ONEC is 2 away from ONCE.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old value must be saved before it is overwritten, since it is the diagonal
            // neighbour of the next column.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

class PathChecker {
public:
    PathChecker(const std::string& file, const config::Store& store, std::vector<config::Problem>& problems)
        : file_(file), store_(store), problems_(problems), schema_(Components(FoldCase(config::NormalizeKeyPath(kDevicesKey)))) {}

    void Check() {
        for (const auto& [normalized, key] : store_.Keys()) CheckKey(key, Components(FoldCase(normalized)));
        // A file may declare emulated boards only.
        if (!ConfiguresAList() && store_.SubKeys(kEmulatedKey).empty())
            problems_.push_back({file_, 0, std::string("warning: the file configures no frame list (a key ") +
                                               kDevicesKey + "\\<device>\\once or cyclic with msg0 below it)"});
    }

private:
    void Add(const Key& key, const std::string& why) {
        problems_.push_back({file_, key.line, "key " + key.path + " is never read: " + why});
    }

    // The number of leading components shared with the schema's path.
    size_t Shared(const std::vector<std::string>& parts) const {
        // Counts from the root and stops at the first difference, so matching components further
        // down do not count.
        size_t n = 0;
        while (n < parts.size() && n < schema_.size() && parts[n] == schema_[n]) ++n;
        return n;
    }

    void CheckKey(const Key& key, const std::vector<std::string>& parts) {
        // A bare root key says nothing about the schema.
        if (parts.size() < 2) return;
        size_t shared = Shared(parts);
        size_t last = parts.size() - 1;
        // Only the last component may differ, so a misspelt key is reported itself but not again
        // for each key below it. For HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortek, shared and last are
        // both 2 and the distance is 1, so Zelmortec is suggested.
        if (shared == last && last < schema_.size() && NearlyNamed(parts[last], schema_[last]))
            Add(key, "did you mean " + Components(kDevicesKey)[last] + "?");
        else if (shared == schema_.size() && last == schema_.size() && parts[last].find(kDemoMarker) == std::string::npos)
            Add(key, "only devices whose name contains demo read frame lists");
        else if (shared == 0 && last > 0 && SameBelowRoot(parts))
            Add(key, std::string("the simulated device reads its lists under ") + Components(kDevicesKey)[0]);
    }

    // Another root, and the schema's path (nearly) below it, ending here.
    bool SameBelowRoot(const std::vector<std::string>& parts) const {
        // Longer paths are rejected first, which keeps the schema_[i] accesses in range.
        if (parts.size() > schema_.size()) return false;
        for (size_t i = 1; i < parts.size(); ++i)
            if (parts[i] != schema_[i] && !NearlyNamed(parts[i], schema_[i])) return false;
        // Shorter paths that match so far are not reported, only one that reaches the full depth
        // of the schema.
        return parts.size() == schema_.size();
    }

    bool ConfiguresAList() const {
        for (const Key* device : store_.SubKeys(kDevicesKey)) {
            if (FoldCase(device->path).find(kDemoMarker, std::string(kDevicesKey).size()) == std::string::npos) continue;
            // One list with a msg0 key is enough; a list key without it does not count.
            for (const char* list : {kOnceList, kCyclicList})
                if (store_.KeyExists(device->path + "\\" + list + "\\msg0")) return true;
        }
        return false;
    }

    const std::string& file_;
    const config::Store& store_;
    std::vector<config::Problem>& problems_;
    std::vector<std::string> schema_;   // upper case, root spelled out
};

}  // namespace

bool NearlyNamed(const std::string& name, const std::string& expected) {
    std::string a = FoldCase(name), b = FoldCase(expected);
    // A name that differs only in case is correct, not nearly correct.
    if (a == b) return false;
    return EditDistance(a, b) <= kMaxNearDistance;
}

void CheckKeyPaths(const std::string& file, const config::Store& store, std::vector<config::Problem>& problems) {
    PathChecker(file, store, problems).Check();
}

}  // namespace qbx::tool
