#ifndef QBX_PLATFORM_LIBRARY_NAMES_H
#define QBX_PLATFORM_LIBRARY_NAMES_H

// How a library file name given in the Windows form becomes the file that is
// loaded here (internal to src/platform; tests use it directly).

#include <string>

namespace qbx::os {

// The environment variable that may name another file for `fileName`:
// "QBX_LIBRARY_" and the base name without directory and extension, in upper
// case, with every character other than a letter or digit as '_'
// ("qbxusb.dll" -> "QBX_LIBRARY_QBXUSB").
std::string LibraryOverrideVariable(const char* fileName);

// The file to load for `fileName`: the override variable's value when it is
// set and not empty; else "dir/name.dll" (extension in any case) becomes
// "dir/libname.so"; any other name is used unchanged.
std::string MapLibraryFileName(const char* fileName);

}  // namespace qbx::os

#endif
