#ifndef QBX_TOOLS_CONFIG_WARNINGS_H
#define QBX_TOOLS_CONFIG_WARNINGS_H

// Warnings that `qbx monitor` and `qbx send` print on standard error before
// they open a device, about the configuration the library is about to read:
// files that cannot be read, files with malformed lines (the first few
// problems), and a simulated device without frame lists.

#include <string>
#include <vector>

namespace qbx::tool {

constexpr size_t kMaxWarnedProblems = 3;

// The warning lines (without "qbx: " and newline) for `device`; loads the
// process configuration store from the files the library reads.
std::vector<std::string> ConfigurationWarnings(const char* device);

// Prints them as "qbx: warning: ...".
void WarnAboutConfiguration(const char* device);

}  // namespace qbx::tool

#endif
