// The configuration store under random changes, against an independent model:
// keys as lists of case-folded names below a spelled-out root, values by
// case-folded name. After every change the store and the model agree on which
// keys exist, their sub-keys and their values.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/config_store.h"

namespace {

using namespace qbx::config;
using Path = std::vector<std::string>;   // folded root name first

// Several spellings and cases of roots, so a key changed through one path text can be looked up
// through another.
const char* const kRoots[] = {"HKLM", "hklm", "HKEY_LOCAL_MACHINE", "HKEY_current_user", "HKCU", "HKX"};
// Names that differ only in case must meet in one key. The empty name puts two backslashes in a
// row into the path, or one at its end.
const char* const kNames[] = {"a", "A", "b", "Bb", "bB", "", "ccc", "Cc"};
const char* const kValueNames[] = {"x", "X", "", "yy", "Yy"};

std::string Folded(const std::string& text) { return FoldCase(text); }

// The path text with its model form; an empty model path for an unknown root.
struct GeneratedPath {
    std::string text;
    Path model;
};

// Builds the text and the model form side by side. Root HKLM with the names A, empty and Bb gives
// the text HKLM\A\\Bb, but a model path of three parts: the canonical root and the two folded
// names. Empty parts and a trailing backslash therefore must not change which key is meant.
GeneratedPath Generate(FuzzedDataProvider& input) {
    GeneratedPath path;
    const std::string root = kRoots[input.ConsumeIntegralInRange<size_t>(0, std::size(kRoots) - 1)];
    path.text = root;
    const std::string canonical(CanonicalRoot(root));
    if (!canonical.empty()) path.model.push_back(canonical);
    const int depth = input.ConsumeIntegralInRange<int>(0, 3);
    for (int i = 0; i < depth; ++i) {
        const std::string name = kNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)];
        path.text += "\\" + name;
        if (!name.empty()) path.model.push_back(Folded(name));
    }
    if (input.ConsumeBool()) path.text += "\\";
    // Names were added even though the root is unknown; without this the first of them would pass
    // for a root.
    if (canonical.empty()) path.model.clear();
    return path;
}

class Model {
public:
    bool Create(const Path& path) {
        if (path.empty()) return false;
        // Creates every prefix, the root included, so a key never lacks its parents. Keys that
        // exist keep their values, and creating one again still returns true.
        for (size_t n = 1; n <= path.size(); ++n) keys_.try_emplace(Path(path.begin(), path.begin() + n));
        return true;
    }
    bool Delete(const Path& path) {
        // A root alone has size 1 and cannot be deleted.
        if (path.size() < 2 || !keys_.count(path)) return false;
        for (auto it = keys_.begin(); it != keys_.end();) {
            // The size test comes first because std::equal would otherwise read past the end of a
            // shorter key. The key itself matches too, so it goes with its whole subtree; parts
            // are compared whole, so deleting b leaves bb.
            const bool below =
                it->first.size() >= path.size() && std::equal(path.begin(), path.end(), it->first.begin());
            it = below ? keys_.erase(it) : std::next(it);
        }
        return true;
    }
    // Missing keys on the way are created, and an existing value of that folded name is
    // overwritten.
    bool Set(const Path& path, const std::string& name, uint32_t number) {
        if (!Create(path)) return false;
        keys_[path][Folded(name)] = number;
        return true;
    }
    // A missing key gives false and is not created; a key that loses its last value remains.
    bool Unset(const Path& path, const std::string& name) {
        auto it = keys_.find(path);
        return it != keys_.end() && it->second.erase(Folded(name)) > 0;
    }
    // A root exists even before anything is created below it, though Size counts it only once
    // Create has entered it.
    bool Exists(const Path& path) const { return path.size() == 1 || keys_.count(path) > 0; }
    const uint32_t* Find(const Path& path, const std::string& name) const {
        auto key = keys_.find(path);
        if (key == keys_.end()) return nullptr;
        auto value = key->second.find(Folded(name));
        return value == key->second.end() ? nullptr : &value->second;
    }
    // Counts direct sub-keys only: exactly one part longer than the path and beginning with it.
    size_t Children(const Path& path) const {
        size_t count = 0;
        for (const auto& [key, values] : keys_) {
            count += key.size() == path.size() + 1 && std::equal(path.begin(), path.end(), key.begin());
        }
        return count;
    }
    size_t Size() const { return keys_.size(); }

private:
    std::map<Path, std::map<std::string, uint32_t>> keys_;
};

// Compares one path and value name in both, whether or not the last change touched them.
void Agree(const Store& store, const Model& model, const GeneratedPath& path, const std::string& name) {
    FUZZ_CHECK(store.KeyExists(path.text) == (!path.model.empty() && model.Exists(path.model)));
    const Value* value = store.FindValue(path.text, name);
    const uint32_t* expected = path.model.empty() ? nullptr : model.Find(path.model, name);
    FUZZ_CHECK((value != nullptr) == (expected != nullptr));
    uint32_t number = 0;
    // The check above has established that expected is not null whenever value is set.
    if (value) FUZZ_CHECK(DwordOf(*value, &number) && number == *expected);
    if (!path.model.empty()) FUZZ_CHECK(store.SubKeys(path.text).size() == model.Children(path.model));
    // The total also reveals a key left over or created at a path that is not being looked at.
    FUZZ_CHECK(store.Keys().size() == model.Size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    Store store;
    Model model;
    // A step begun on the last bytes still completes, since the provider returns the lowest value
    // of a range once its data runs out.
    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        const int op = input.ConsumeIntegralInRange<int>(0, 3);
        const GeneratedPath path = Generate(input);
        const std::string name = kValueNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kValueNames) - 1)];
        switch (op) {
        case 0:
            FUZZ_CHECK(store.CreateKey(path.text) == model.Create(path.model));
            break;
        case 1:
            FUZZ_CHECK(store.DeleteKey(path.text) == model.Delete(path.model));
            break;
        case 2: {
            const uint32_t number = input.ConsumeIntegral<uint32_t>();
            FUZZ_CHECK(store.SetValue(path.text, MakeDword(name, number)) == model.Set(path.model, name, number));
            break;
        }
        default:
            // The model is asked only for a known root; with an unknown one the store has to
            // return false.
            FUZZ_CHECK(store.DeleteValue(path.text, name) == (!path.model.empty() && model.Unset(path.model, name)));
            break;
        }
        Agree(store, model, path, name);
        // A second, independent path shows whether the change spilled over into another key, or
        // whether another spelling finds the same one.
        const GeneratedPath probe = Generate(input);
        Agree(store, model, probe, name);
    }
    return 0;
}
