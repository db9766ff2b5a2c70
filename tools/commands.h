#ifndef QBX_TOOLS_COMMANDS_H
#define QBX_TOOLS_COMMANDS_H

// The qbx sub-commands. Each receives the arguments after its own name
// (argv[0] is the sub-command name) and returns the process exit status.
int RunListCommand(int argc, char** argv);
int RunMonitorCommand(int argc, char** argv);
int RunSendCommand(int argc, char** argv);
int RunConfigCommand(int argc, char** argv);
int RunReplayCommand(int argc, char** argv);
int RunStatsCommand(int argc, char** argv);
int RunGenCommand(int argc, char** argv);

#endif
