// qbx: one program with sub-commands, in the style of `ip` or `git`.
#include <cstdio>
#include <cstring>
#include <string>

#include <qbxl2/can_device.h>

#include "commands.h"
#include "completion_words.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

struct Command {
    const char* name;
    // Receives the arguments with the command's own name as argv[0].
    int (*run)(int argc, char** argv);
};

constexpr Command kCommands[] = {
    {"list", RunListCommand},
    {"monitor", RunMonitorCommand},
    {"send", RunSendCommand},
    {"replay", RunReplayCommand},
    {"stats", RunStatsCommand},
    {"gen", RunGenCommand},
    {"config", RunConfigCommand},
};

// Names must match exactly; abbreviations are not accepted, and null means there is no such
// command.
const Command* FindCommand(const char* name) {
    for (const Command& command : kCommands)
        if (std::strcmp(command.name, name) == 0) return &command;
    return nullptr;
}

// The version record of the library, as the facade holds it.
int PrintVersion() {
    // The device object is created just to reach its version record; it is never set up or put on
    // a bus.
    CCANDevice library;
    std::printf("%s\n", library.versionInfo->ToString());
    return kExitOk;
}

// qbx help [COMMAND]
int PrintHelp(int argc, char** argv) {
    if (argc > 3) return UsageError(nullptr, UnexpectedArgument(argv[3]));
    // Here argv still starts with the program name, so in "qbx help send" argc is 3 and the topic
    // is argv[2]. A null topic asks for the general usage.
    const char* topic = argc == 3 ? argv[2] : nullptr;
    if (!PrintUsage(stdout, topic))
        return UsageError(nullptr, std::string("unknown command '") + topic + "'");
    return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    IgnoreBrokenPipe();
    if (argc < 2) return UsageError(nullptr, "missing COMMAND");
    const char* name = argv[1];
    if (std::strcmp(name, "help") == 0 || std::strcmp(name, "--help") == 0 ||
        std::strcmp(name, "-h") == 0)
        return PrintHelp(argc, argv);
    if (std::strcmp(name, "--version") == 0 || std::strcmp(name, "version") == 0) {
        if (argc > 2) return UsageError(nullptr, UnexpectedArgument(argv[2]));
        return PrintVersion();
    }
    // For shell completion (not in the help): the commands and options the help lists.
    if (std::strcmp(name, "--completion-words") == 0) return RunCompletionWords(argc - 1, argv + 1);
    const Command* command = FindCommand(name);
    if (!command) return UsageError(nullptr, std::string("unknown command '") + name + "'");
    return command->run(argc - 1, argv + 1);
}
