// Library file names: the parts of a name and the override variable.
#include "platform/library_names.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qbx::os {

namespace {

// Splits a library file name into directory, base and a flag for the Windows extension, and maps
// it to the name to use. The base alone forms an environment variable's name; a non-empty value
// there replaces the whole name, directory included, otherwise the platform's own naming decides.
constexpr char kWindowsExtension[] = ".dll";
constexpr std::size_t kWindowsExtensionLength = sizeof(kWindowsExtension) - 1;
constexpr char kOverridePrefix[] = "QBX_LIBRARY_";
constexpr char kDirectorySeparators[] = "/\\";   // Windows accepts both

bool EndsWithWindowsExtension(const std::string& name) {
    if (name.size() < kWindowsExtensionLength) {
        return false;
    }
    const std::size_t start = name.size() - kWindowsExtensionLength;
    for (std::size_t i = 0; i < kWindowsExtensionLength; ++i) {
        // Only the name is folded, so the constant must stay lower case.
        if (std::tolower(static_cast<unsigned char>(name[start + i])) != kWindowsExtension[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

LibraryNameParts SplitLibraryName(const char* fileName) {
    LibraryNameParts parts;
    std::string name = fileName == nullptr ? "" : fileName;
    const std::size_t slash = name.find_last_of(kDirectorySeparators);
    if (slash != std::string::npos) {
        parts.directory = name.substr(0, slash + 1);
        name.erase(0, slash + 1);
    }
    parts.windowsExtension = EndsWithWindowsExtension(name);
    // One extension goes at most: "a.b.dll" leaves "a.b" and "libx.so.1" leaves "libx.so". A
    // leading dot is no extension, so ".cfg" stays whole.
    if (parts.windowsExtension) {
        name.resize(name.size() - kWindowsExtensionLength);
    } else if (const std::size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    parts.base = name;
    return parts;
}

std::string LibraryOverrideVariable(const char* fileName) {
    std::string variable = kOverridePrefix;
    for (char c : SplitLibraryName(fileName).base) {
        const auto u = static_cast<unsigned char>(c);
        // "dir/my-lib.dll" gives QBX_LIBRARY_MY_LIB, and so does "my_lib": such names share one
        // override.
        variable += std::isalnum(u) ? static_cast<char>(std::toupper(u)) : '_';
    }
    return variable;
}

std::string MapLibraryFileName(const char* fileName) {
    if (fileName == nullptr || *fileName == '\0') {
        return std::string();
    }
    const char* replacement = std::getenv(LibraryOverrideVariable(fileName).c_str());
    // A variable set to nothing counts as unset.
    if (replacement != nullptr && *replacement != '\0') {
        return replacement;
    }
    return NativeLibraryFileName(fileName);
}

}  // namespace qbx::os
