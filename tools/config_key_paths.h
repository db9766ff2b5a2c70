#ifndef QBX_TOOLS_CONFIG_KEY_PATHS_H
#define QBX_TOOLS_CONFIG_KEY_PATHS_H

// `qbx config check`'s look at the keys around the simulated device's schema:
// keys that nearly spell its path (a misspelt vendor or list key) or spell it
// under another root, device keys no simulated device can have, and a file
// that configures no frame list at all. Keys of other software (whose names
// are nothing like the schema's) are left alone.

#include <string>
#include <vector>

#include "facade/tool_view.h"

namespace qbx::tool {

// Names that differ from `expected` by one or two letters (case aside).
bool NearlyNamed(const std::string& name, const std::string& expected);

// Appends the problems found in `store` (one file's content) as `file`'s.
void CheckKeyPaths(const std::string& file, const config::Store& store, std::vector<config::Problem>& problems);

}  // namespace qbx::tool

#endif
