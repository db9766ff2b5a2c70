// Shared libraries through LoadLibrary and GetProcAddress.

#include <windows.h>

#include <exception>
#include <string>

#include "platform/library_names.h"
#include "platform/platform.h"

namespace qbx::os {

namespace {

// The folder this library was loaded from, with a trailing '\', or empty.
std::string OwnDirectory() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCSTR>(&OwnDirectory), &self)) {
        return std::string();
    }
    char path[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return std::string();
    }
    const std::string file(path, length);
    const std::size_t slash = file.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// No error dialog for a missing or broken file: the caller gets null.
HMODULE Load(const std::string& file) {
    DWORD previousMode = 0;
    ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode);
    HMODULE library = ::LoadLibraryA(file.c_str());
    ::SetThreadErrorMode(previousMode, nullptr);
    return library;
}

// A bare file name is looked up by the system's search order first, then
// beside this library, where an installation puts its companions.
HMODULE Open(const std::string& file) {
    HMODULE library = Load(file);
    if (library != nullptr || file.find_first_of("\\/") != std::string::npos) {
        return library;
    }
    const std::string directory = OwnDirectory();
    return directory.empty() ? nullptr : Load(directory + file);
}

}  // namespace

// Windows loads "name.dll" by that name.
std::string NativeLibraryFileName(const char* fileName) {
    return fileName;
}

void* OpenLibrary(const char* fileName) {
    try {
        const std::string file = MapLibraryFileName(fileName);
        return file.empty() ? nullptr : reinterpret_cast<void*>(Open(file));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void* GetSymbol(void* library, const char* symbol) {
    if (library == nullptr || symbol == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void CloseLibrary(void* library) {
    if (library != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(library));
    }
}

}  // namespace qbx::os
