// The configuration folders of a POSIX system: the system-wide one, then the
// user's own below $HOME.

#include <cstdlib>

#include "platform/config_folders.h"

namespace qbx::os {

namespace {

constexpr char kSystemFolder[] = "/etc/qbxl2";
constexpr char kUserFolder[] = "/.config/qbxl2";   // below $HOME
constexpr char kHomeVariable[] = "HOME";
constexpr char kListSeparator = ':';

}  // namespace

std::vector<std::string> DefaultConfigurationFolders() {
    std::vector<std::string> folders{kSystemFolder};
    if (const char* home = std::getenv(kHomeVariable); home && *home) {
        folders.push_back(std::string(home) + kUserFolder);
    }
    return folders;
}

char PathListSeparator() {
    return kListSeparator;
}

}  // namespace qbx::os
