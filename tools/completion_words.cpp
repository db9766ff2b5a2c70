// The completion words of qbx, read from its usage texts.
#include "completion_words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "tool_options.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

constexpr std::string_view kCommandsHeading = "commands:";
constexpr std::string_view kUsagePrefix = "usage: qbx ";
constexpr std::string_view kIndent = "  ";
constexpr std::string_view kRepeatMark = "...";

// Calls `visit` with each line of `text`, without its line end.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        visit(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The word that starts `text` (up to a blank or the end).
std::string_view FirstWord(std::string_view text) { return text.substr(0, text.find(' ')); }

bool HasUpper(std::string_view word) {
    for (char c : word)
        if (std::isupper(static_cast<unsigned char>(c))) return true;
    return false;
}

// A placeholder of an option line, as opposed to the first word of its
// description.
bool IsPlaceholder(std::string_view word) {
    for (char c : word)
        if (std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '|')
            return true;
    return false;
}

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::vector<std::string> SplitChoices(std::string_view placeholder) {
    std::vector<std::string> choices;
    for (size_t start = 0;;) {
        const size_t bar = placeholder.find('|', start);
        const std::string_view choice = placeholder.substr(start, bar == std::string_view::npos ? bar : bar - start);
        if (!choice.empty()) choices.emplace_back(choice);
        if (bar == std::string_view::npos) return choices;
        start = bar + 1;
    }
}

// Two upper-case letters in a row: a placeholder ("ID:MASK", "LOWER-UPPER"),
// as opposed to a fixed value ("A" of --time a|d|z|A|none).
bool NamesPlaceholder(std::string_view word) {
    for (size_t i = 1; i < word.size(); ++i)
        if (std::isupper(static_cast<unsigned char>(word[i - 1])) && std::isupper(static_cast<unsigned char>(word[i])))
            return true;
    return false;
}

// What a placeholder or literal word stands for.
void ClassifyWord(std::string_view word, CompletionWord* out) {
    if (word.find('|') != std::string_view::npos && !NamesPlaceholder(word)) {
        out->kind = WordKind::kChoice;
        out->choices = SplitChoices(word);
    } else if (!HasUpper(word)) {
        out->kind = WordKind::kChoice;   // a literal word: itself
        out->choices.emplace_back(word);
    } else if (word == "FILE") {
        out->kind = WordKind::kFile;
    } else if (word == "DEVICE") {
        out->kind = WordKind::kDevice;
    } else if (word == "COMMAND") {
        out->kind = WordKind::kCommand;
    } else {
        out->kind = WordKind::kValue;
    }
}

// One option line ("  --log FILE   also write ..."); false for other lines.
bool ParseOptionLine(std::string_view line, CompletionWord* option) {
    if (line.substr(0, kIndent.size()) != kIndent) return false;
    line.remove_prefix(kIndent.size());
    if (line.substr(0, 2) != "--" || line.size() < 3 || !std::isalnum(static_cast<unsigned char>(line[2])))
        return false;
    const std::string_view name = FirstWord(line);
    option->name = std::string(name);
    option->kind = WordKind::kFlag;
    std::string_view rest = line.substr(name.size());
    if (rest.size() < 2 || rest[0] != ' ' || rest[1] == ' ') return true;
    const std::string_view placeholder = FirstWord(rest.substr(1));
    if (IsPlaceholder(placeholder)) ClassifyWord(placeholder, option);
    return true;
}

// "[COMMAND]" -> "COMMAND"; an option ("[--no-demo]") or [OPTIONS] -> "".
std::string_view ArgumentToken(std::string_view token) {
    if (token.size() >= 2 && token.front() == '[' && token.back() == ']') token = token.substr(1, token.size() - 2);
    if (token.empty() || token[0] == '-' || token == "OPTIONS") return {};
    return token;
}

const char* KindName(WordKind kind) {
    switch (kind) {
        case WordKind::kFlag: return "flag";
        case WordKind::kChoice: return "choice";
        case WordKind::kFile: return "file";
        case WordKind::kDevice: return "device";
        case WordKind::kCommand: return "command";
        case WordKind::kValue: break;
    }
    return "value";
}

// The rest of `command`'s line in the tool's command list.
std::string ListedSynopsis(const char* command) {
    std::string synopsis;
    ForEachLine(UsageText(nullptr), [&](std::string_view line) {
        if (line.substr(0, kIndent.size()) != kIndent) return;
        line.remove_prefix(kIndent.size());
        if (FirstWord(line) != command || !synopsis.empty()) return;
        line.remove_prefix(std::strlen(command));
        const size_t gap = line.find("  ", 1);
        line = line.substr(0, gap);
        while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
        synopsis = line;
        if (synopsis.empty()) synopsis = " ";   // listed, with no arguments
    });
    return synopsis;
}

int PrintCommands() {
    for (const std::string& name : UsageCommands(UsageText(nullptr))) std::printf("%s\n", name.c_str());
    return kExitOk;
}

int PrintCommandWords(const char* command) {
    const std::string synopsis = CommandSynopsis(command);
    if (synopsis.empty()) return UsageError(nullptr, std::string("unknown command '") + Printable(command) + "'");
    for (const CompletionWord& argument : SynopsisArguments(synopsis))
        std::printf("%s\n", CompletionLine("argument", argument).c_str());
    const char* usage = UsageText(command);
    for (const CompletionWord& option : UsageOptions(usage ? usage : ""))
        std::printf("%s\n", CompletionLine("option", option).c_str());
    return kExitOk;
}

}  // namespace

std::vector<std::string> UsageCommands(std::string_view toolUsage) {
    std::vector<std::string> names;
    bool inList = false;
    ForEachLine(toolUsage, [&](std::string_view line) {
        if (line == kCommandsHeading) {
            inList = true;
        } else if (line.empty()) {
            inList = false;
        } else if (inList && line.substr(0, kIndent.size()) == kIndent) {
            line.remove_prefix(kIndent.size());
            const std::string_view name = FirstWord(line);
            // A command with two forms has two lines; it is one word.
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
                names.emplace_back(name);
        }
    });
    return names;
}

std::vector<CompletionWord> SynopsisArguments(std::string_view synopsis) {
    std::vector<CompletionWord> arguments;
    while (!synopsis.empty()) {
        const std::string_view token = FirstWord(synopsis);
        synopsis.remove_prefix(token.size() < synopsis.size() ? token.size() + 1 : synopsis.size());
        std::string_view word = ArgumentToken(token);
        if (word.empty()) continue;
        CompletionWord argument;
        if (EndsWith(word, kRepeatMark)) {
            word.remove_suffix(kRepeatMark.size());
            argument.repeats = true;
        }
        argument.name = std::string(word);
        ClassifyWord(word, &argument);
        arguments.push_back(argument);
    }
    return arguments;
}

std::vector<CompletionWord> UsageOptions(std::string_view usage) {
    std::vector<CompletionWord> options;
    ForEachLine(usage, [&](std::string_view line) {
        CompletionWord option;
        if (!ParseOptionLine(line, &option)) return;
        for (const CompletionWord& known : options)
            if (known.name == option.name) return;
        options.push_back(option);
    });
    return options;
}

std::string CommandSynopsis(const char* command) {
    const char* usage = UsageText(command);
    if (!usage) return ListedSynopsis(command);
    const std::string_view text = usage;
    const std::string_view first = text.substr(0, text.find('\n'));
    const std::string prefix = std::string(kUsagePrefix) + command;
    if (first.substr(0, prefix.size()) != prefix) return ListedSynopsis(command);
    std::string_view rest = first.substr(prefix.size());
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest.empty() ? " " : std::string(rest);
}

std::string CompletionLine(const char* what, const CompletionWord& word) {
    std::string line = what;
    line += ' ';
    if (std::strcmp(what, "argument") == 0) line += word.repeats ? "many" : "once";
    else line += word.name;
    line += ' ';
    line += KindName(word.kind);
    for (const std::string& choice : word.choices) line += ' ' + choice;
    return line;
}

int RunCompletionWords(int argc, char** argv) {
    if (argc > 2) return UsageError(nullptr, UnexpectedArgument(argv[2]));
    return argc == 2 ? PrintCommandWords(argv[1]) : PrintCommands();
}

}  // namespace qbx::tool
