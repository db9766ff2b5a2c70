#ifndef QBX_TESTS_TOOLS_QBX_TOOL_H
#define QBX_TESTS_TOOLS_QBX_TOOL_H

// The qbx program as a child process (support/child_process.h) with its own
// configuration files.

#include <chrono>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace qbx::test {

using ToolResult = ChildResult;

// The command line of qbx with `args` (without the program name).
inline std::vector<std::string> ToolCommand(const std::vector<std::string>& args) {
    std::vector<std::string> command{QBX_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

// QBX_REGISTRY set to `registry`, or removed from the environment when empty.
inline std::vector<EnvironmentSetting> ToolEnvironment(const std::string& registry) {
    EnvironmentSetting setting{"QBX_REGISTRY", std::nullopt};
    if (!registry.empty()) setting.value = registry;
    return {setting};
}

// qbx running with `args` and the configuration files `registry`.
class ToolProcess : public ChildProcess {
public:
    ToolProcess(const std::vector<std::string>& args, const std::string& registry)
        : ChildProcess(ToolCommand(args), ToolEnvironment(registry)) {}
};

// Starts qbx and finishes it within `timeout`.
inline ToolResult RunTool(const std::vector<std::string>& args, const std::string& registry,
                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
    return RunChild(ToolCommand(args), ToolEnvironment(registry), timeout);
}

}  // namespace qbx::test

#endif
