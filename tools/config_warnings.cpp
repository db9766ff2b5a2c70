// Configuration warnings for the commands that open a device.
#include "config_warnings.h"

#include <cstdio>
#include <cstdlib>

#include "demo_schema.h"
#include "device_kinds.h"
#include "facade/tool_view.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

// Collects configuration warnings for a device about to be opened. Each configuration file is
// first parsed on its own to find its problems, then the process-wide store is reloaded and asked
// whether a simulated device has frame lists. The texts are returned as a list, and a thin wrapper
// prints them.
constexpr char kRegistryVariable[] = "QBX_REGISTRY";

// Completes the missing-lists warning: either the files that were searched, joined by commas, or
// why there were none to search.
std::string Where(const std::vector<std::string>& files) {
    if (files.empty()) {
        return std::getenv(kRegistryVariable) ? "QBX_REGISTRY names no file"
                                              : "no /etc/qbxl2/*.reg or ~/.config/qbxl2/*.reg file exists";
    }
    std::string where = "in ";
    for (size_t i = 0; i < files.size(); ++i) where += (i ? ", " : "") + files[i];
    return where;
}

// Unreadable files; the others' problems, the first few of each file.
void FileWarnings(const std::vector<std::string>& files, std::vector<std::string>* warnings) {
    const bool named = std::getenv(kRegistryVariable) != nullptr;
    for (const std::string& file : files) {
        std::string bytes, error;
        if (!config::ReadRegFile(file, &bytes, &error)) {
            warnings->push_back((named ? "QBX_REGISTRY names '" : "'") + file + "', which cannot be read: " + error);
            // One unreadable file does not keep the remaining ones from being checked.
            continue;
        }
        // A fresh store for each file, so this check leaves the process-wide store alone.
        config::Store scratch;
        std::vector<config::Problem> problems;
        config::ParseRegText(bytes, file, scratch, problems);
        for (size_t i = 0; i < problems.size() && i < kMaxWarnedProblems; ++i)
            warnings->push_back(file + ":" + std::to_string(problems[i].line) + ": " + problems[i].message);
        // With a limit of 3, a file with 5 problems gets three lines and then "2 more problems".
        if (problems.size() > kMaxWarnedProblems)
            warnings->push_back(file + ": " + std::to_string(problems.size() - kMaxWarnedProblems) +
                                " more problems; `qbx config check " + file + "` lists them all");
    }
}

// Either list is enough. The lookup uses the process-wide store, so that must have been loaded
// before.
bool HasFrameLists(const char* device) {
    std::string key = std::string(kDevicesKey) + "\\" + device + "\\";
    return config::KeyExists(key + kOnceList) || config::KeyExists(key + kCyclicList);
}

}  // namespace

std::vector<std::string> ConfigurationWarnings(const char* device) {
    std::vector<std::string> warnings;
    std::vector<std::string> files = config::ConfigurationFiles();
    FileWarnings(files, &warnings);
    config::ReloadFromEnvironment();
    const DeviceKind* kind = FindDeviceKind(device);
    if (kind && kind->row->playsConfiguredFrames && !HasFrameLists(device))
        warnings.push_back(std::string("the ") + kind->description + " " + device +
                           " has no frame lists configured (no once or cyclic key under " + kDevicesKey + "\\" +
                           device + ", " + Where(files) + "): it reports nothing but simulated errors");
    return warnings;
}

void WarnAboutConfiguration(const char* device) {
    for (const std::string& warning : ConfigurationWarnings(device))
        std::fprintf(stderr, "qbx: warning: %s\n", Printable(warning).c_str());
    std::fflush(stderr);
}

}  // namespace qbx::tool
