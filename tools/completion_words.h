#ifndef QBX_TOOLS_COMPLETION_WORDS_H
#define QBX_TOOLS_COMPLETION_WORDS_H

// The words a shell completion offers for qbx, read from the usage texts that
// `qbx help` prints: a command or an option the help lists is completed as
// soon as it is there, with nothing else to keep in step.
//
// `qbx --completion-words` prints the command names, one per line.
// `qbx --completion-words COMMAND` prints what COMMAND takes, one per line:
//
//   argument once|many KIND [WORD...]   a positional argument, in order; the
//                                       last one may repeat (many)
//   option NAME KIND [WORD...]          an option and what its value is
//
//   KIND := flag      no value (options only)
//         | choice    one of the WORDs ("--output candump|text|json", but
//                     not "ID:MASK|LOWER-UPPER", which names placeholders;
//                     a literal word such as "check" of `config check`)
//         | file      a file name (the placeholder FILE)
//         | device    a device name, as `qbx list` prints them (DEVICE)
//         | command   a qbx command name (COMMAND)
//         | value     anything else (RATE, FRAME, SECONDS, ...)
//
// The help texts' forms this relies on: the command list is the indented
// lines after "commands:" up to a blank line, first word the name; a
// command's first usage line is "usage: qbx COMMAND SYNOPSIS"; an option line
// starts with two blanks and "--NAME", and a placeholder follows it after one
// blank when it holds an upper-case letter, a digit or '|' (a description is
// lower-case words, or further away).

#include <string>
#include <string_view>
#include <vector>

namespace qbx::tool {

enum class WordKind { kFlag, kChoice, kFile, kDevice, kCommand, kValue };

struct CompletionWord {
    std::string name;                  // "--output"; for an argument its placeholder
    WordKind kind = WordKind::kValue;
    std::vector<std::string> choices;  // for kChoice
    bool repeats = false;              // an argument that may come more than once
};

// The command names of the tool's usage text, in its order.
std::vector<std::string> UsageCommands(std::string_view toolUsage);

// The positional arguments of a synopsis ("DEVICE FRAME... [OPTIONS]");
// [OPTIONS] and bracketed options ("[--no-demo]") are not arguments.
std::vector<CompletionWord> SynopsisArguments(std::string_view synopsis);

// The options listed in a command's usage text, in its order, once each.
std::vector<CompletionWord> UsageOptions(std::string_view usage);

// The synopsis of `command`: from its own usage text, else from its line in
// the tool's command list; "" for an unknown command.
std::string CommandSynopsis(const char* command);

// One line of the form above ("option --log file").
std::string CompletionLine(const char* what, const CompletionWord& word);

// qbx --completion-words [COMMAND]; argv[0] is "--completion-words".
int RunCompletionWords(int argc, char** argv);

}  // namespace qbx::tool

#endif
