// Shared libraries through the dynamic loader, and their names on POSIX.

#include <dlfcn.h>

#include <exception>
#include <string>

#include "platform/library_names.h"
#include "platform/platform.h"

namespace qbx::os {

namespace {

constexpr char kLibraryPrefix[] = "lib";
constexpr char kLibraryExtension[] = ".so";

// The directory this library was loaded from, with a trailing '/', or empty.
std::string OwnDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnDirectory), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string path = info.dli_fname;
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Where a program that has the library linked in (its static view) finds the
// companions of an installation: bin/ beside lib/.
constexpr char kProgramLibraryDirectory[] = "../lib/";

// A bare file name is looked up by the loader's search path first, then
// beside this library, where an installation puts its companions, then (for
// programs linking the library statically) in ../lib beside the program.
void* Open(const std::string& file) {
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr || file.find('/') != std::string::npos) {
        return library;
    }
    const std::string directory = OwnDirectory();
    if (directory.empty()) {
        return nullptr;
    }
    library = dlopen((directory + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) {
        return library;
    }
    return dlopen((directory + kProgramLibraryDirectory + file).c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

std::string NativeLibraryFileName(const char* fileName) {
    const LibraryNameParts parts = SplitLibraryName(fileName);
    if (!parts.windowsExtension) {
        return fileName;
    }
    return parts.directory + kLibraryPrefix + parts.base + kLibraryExtension;
}

void* OpenLibrary(const char* fileName) {
    try {
        const std::string file = MapLibraryFileName(fileName);
        return file.empty() ? nullptr : Open(file);
    } catch (const std::exception&) {
        return nullptr;
    }
}

void* GetSymbol(void* library, const char* symbol) {
    if (library == nullptr || symbol == nullptr) {
        return nullptr;
    }
    return dlsym(library, symbol);
}

void CloseLibrary(void* library) {
    if (library != nullptr) {
        dlclose(library);
    }
}

}  // namespace qbx::os
