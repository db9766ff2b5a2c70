#ifndef QBX_PLATFORM_CONFIG_FOLDERS_H
#define QBX_PLATFORM_CONFIG_FOLDERS_H

// Where the configuration store looks for its files on this operating system
// (internal to src/platform; each OS folder implements it).

#include <string>
#include <vector>

namespace qbx::os {

// The folders whose *.reg files are read when QBX_REGISTRY is not set, in the
// order they are loaded (a later file overrides an earlier one). A folder that
// cannot be determined (no home directory) is left out.
std::vector<std::string> DefaultConfigurationFolders();

// The character that separates the file names of the QBX_REGISTRY list.
char PathListSeparator();

}  // namespace qbx::os

#endif
