#ifndef QBX_PLATFORM_LIBRARY_NAMES_H
#define QBX_PLATFORM_LIBRARY_NAMES_H

// How a library file name given in the Windows form becomes the file that is
// loaded (internal to src/platform; tests use it directly).

#include <string>

namespace qbx::os {

// A library file name taken apart.
struct LibraryNameParts {
    std::string directory;   // with its trailing '/' (or '\\'), or empty
    std::string base;        // without extension
    bool windowsExtension = false;   // the name ended in ".dll" (any case)
};
LibraryNameParts SplitLibraryName(const char* fileName);   // null counts as ""

// The environment variable that may name another file for `fileName`:
// "QBX_LIBRARY_" and the base name without directory and extension, in upper
// case, with every character other than a letter or digit as '_'
// ("qbxusb.dll" -> "QBX_LIBRARY_QBXUSB").
std::string LibraryOverrideVariable(const char* fileName);

// The name this system's loader knows `fileName` by (each OS folder defines
// it; POSIX: "dir/name.dll", extension in any case, becomes "dir/libname.so",
// any other name is used unchanged). `fileName` is not empty.
std::string NativeLibraryFileName(const char* fileName);

// The file to load for `fileName`: the override variable's value when it is
// set and not empty, else NativeLibraryFileName; empty for an empty name.
std::string MapLibraryFileName(const char* fileName);

}  // namespace qbx::os

#endif
