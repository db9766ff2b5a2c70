// The configuration folders on Windows: none. The system registry is where the
// configuration lives; .reg files are read only when QBX_REGISTRY names them.

#include "platform/config_folders.h"

namespace qbx::os {

namespace {

constexpr char kListSeparator = ';';   // ':' is part of a drive letter

}  // namespace

std::vector<std::string> DefaultConfigurationFolders() {
    return {};
}

char PathListSeparator() {
    return kListSeparator;
}

}  // namespace qbx::os
