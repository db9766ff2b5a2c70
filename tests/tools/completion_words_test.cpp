// The completion words qbx reads from its usage texts, and that every option
// the help lists is one the command takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "completion_words.h"
#include "qbx_tool.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using qbx::test::RunTool;
using qbx::test::ToolResult;
using Words = std::vector<std::string>;

// "notacommand" is indented by two blanks like the entries but stands after the blank line that
// ends the list, so taking every indented line would wrongly return it. --version sits inside the
// list and counts as a command, though it is spelled like an option.
const char kToolUsage[] =
    "usage: qbx COMMAND [ARGUMENTS]\n"
    "\n"
    "commands:\n"
    "  list [--no-demo]                list the devices\n"
    "  monitor DEVICE [OPTIONS]        print frames\n"
    "  --version                       the version\n"
    "\n"
    "Exit status: 0 success.\n"
    "  notacommand  after the list\n";

TEST(CompletionWords, CommandsAreTheLinesOfTheCommandList) {
    EXPECT_EQ(UsageCommands(kToolUsage), (Words{"list", "monitor", "--version"}));
    // A text without a "commands:" line gives an empty list.
    EXPECT_EQ(UsageCommands("no list here\n"), Words{});
}

struct ArgumentRow {
    const char* synopsis;
    std::vector<std::string> lines;   // CompletionLine("argument", ...)
};

// Placeholders come out in lower case, "..." turns "once" into "many", and a word already in lower
// case, such as check, is a literal choice. Brackets alone don't rule a word out: [COMMAND] is an
// argument, while [OPTIONS] and [--no-demo] give nothing. The row " " is the synopsis that
// CommandSynopsis gives for --version.
const ArgumentRow kArgumentRows[] = {
    {"DEVICE FRAME... [OPTIONS]", {"argument once device", "argument many value"}},
    {"FILE DEVICE [OPTIONS]", {"argument once file", "argument once device"}},
    {"check FILE...", {"argument once choice check", "argument many file"}},
    {"[COMMAND]", {"argument once command"}},
    {"[--no-demo]", {}},
    {"DEVICE... [OPTIONS]", {"argument many device"}},
    {" ", {}},
};

TEST(CompletionWords, SynopsisGivesThePositionalArguments) {
    for (const ArgumentRow& row : kArgumentRows) {
        // Comparing whole vectors of rendered lines checks the order and the count as well as the
        // text.
        Words lines;
        for (const CompletionWord& word : SynopsisArguments(row.synopsis))
            lines.push_back(CompletionLine("argument", word));
        EXPECT_EQ(lines, row.lines) << row.synopsis;
    }
}

struct OptionRow {
    const char* usageLine;
    const char* line;   // "" when the usage line is no option line
};

// An upper-case word one blank after the name is its value, even when the description follows just
// one blank later (LOWER-UPPER), but the lower-case "no" after --quiet already belongs to the
// description. A bar makes a choice of literal words, kept in their order, and not of
// placeholders: ID:MASK|LOWER-UPPER stays a plain value.
const OptionRow kOptionRows[] = {
    {"  --log FILE               also write every frame", "option --log file"},
    {"  --echo                   report the frames", "option --echo flag"},
    {"  --no-demo   leave out the simulated devices", "option --no-demo flag"},
    {"  --quiet no lines on the screen", "option --quiet flag"},
    {"  --filter LOWER-UPPER filter rule for standard identifiers", "option --filter value"},
    {"  --output candump|text|json  candump's screen form", "option --output choice candump text json"},
    {"  --time a|d|z|A|none      candump time column", "option --time choice a d z A none"},
    {"  --default-mask 0|1       1 (the default)", "option --default-mask choice 0 1"},
    {"  --filter ID:MASK|LOWER-UPPER  a filter", "option --filter value"},
    {"  --macro 0xNNNN           one bit-rate macro", "option --macro value"},
    {"  --map LOG=DEVICE         play a log's interface on DEVICE", "option --map value"},
    {"  --listen-only", "option --listen-only flag"},
    {"                           (--columns, --flags, --format alone choose text)", ""},
    {"usage: qbx monitor --not-an-option-line", ""},
    {"  -- alone", ""},
    {" --one-blank", ""},
};

TEST(CompletionWords, OptionLinesGiveNameAndValue) {
    for (const OptionRow& row : kOptionRows) {
        const std::vector<CompletionWord> options = UsageOptions(row.usageLine);
        // The rows that are no option lines give an empty vector, where options[0] would be
        // undefined; "" then matches their expected line.
        const std::string line = options.empty() ? "" : CompletionLine("option", options[0]);
        EXPECT_EQ(line, row.line) << row.usageLine;
        // Only the first option is compared above, so a second one read from the same line would
        // otherwise go unnoticed.
        EXPECT_LE(options.size(), 1u) << row.usageLine;
    }
}

TEST(CompletionWords, AnOptionListedTwiceIsGivenOnce) {
    const std::vector<CompletionWord> options =
        UsageOptions("  --echo   report\n  --count N  rounds\n  --echo   again\n");
    // Three lines hold two names: the repeat is dropped and the first place kept. ASSERT stops the
    // test here because the lines below index both elements.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].name, "--echo");
    EXPECT_EQ(options[1].name, "--count");
}

TEST(CompletionWords, SynopsisComesFromTheCommandsUsageOrItsListLine) {
    // rfind with position 0 finds the text only at the very start, so this is a "starts with"
    // check.
    EXPECT_EQ(CommandSynopsis("monitor").rfind("DEVICE", 0), 0u) << CommandSynopsis("monitor");
    EXPECT_EQ(CommandSynopsis("config"), "check FILE...");
    EXPECT_EQ(CommandSynopsis("help"), "[COMMAND]");
    // A known command without arguments gives one blank and an unknown one gives an empty string,
    // which keeps the two apart.
    EXPECT_EQ(CommandSynopsis("--version"), " ");
    EXPECT_EQ(CommandSynopsis("bogus"), "");
}

TEST(CompletionWords, ToolPrintsCommandsAndACommandsWords) {
    ToolResult commands = RunTool({"--completion-words"}, "");
    EXPECT_EQ(commands.exitCode, 0);
    // The newline makes each name end its line, so a longer word that merely begins with it does
    // not count.
    for (const char* name : {"list\n", "monitor\n", "send\n", "replay\n", "config\n", "help\n"})
        EXPECT_NE(commands.out.find(name), std::string::npos) << commands.out;

    ToolResult monitor = RunTool({"--completion-words", "monitor"}, "");
    EXPECT_EQ(monitor.exitCode, 0);
    EXPECT_EQ(monitor.out.rfind("argument ", 0), 0u) << monitor.out;
    // The leading newline ties the match to the start of a line. It can be required because the
    // output opens with an argument line, as checked just above.
    EXPECT_NE(monitor.out.find("\noption --output choice candump text json\n"), std::string::npos) << monitor.out;
    EXPECT_NE(monitor.out.find("\noption --log file\n"), std::string::npos) << monitor.out;

    ToolResult unknown = RunTool({"--completion-words", "bogus"}, "");
    EXPECT_EQ(unknown.exitCode, kExitUsage);
    EXPECT_EQ(unknown.out, "");
}

// Every option a command's help lists is one its parser knows: given alone,
// it is answered with a missing value or argument, never as unknown.
TEST(CompletionWords, EveryListedOptionIsKnownToItsCommand) {
    // Counts the options tried. If the usage texts stopped being read, both loops would run over
    // nothing and the test would pass without checking a thing.
    int checked = 0;
    for (const std::string& command : UsageCommands(UsageText(nullptr))) {
        const char* usage = UsageText(command.c_str());
        // A listed command may have no usage text of its own; there are no options to try then.
        if (!usage) continue;
        for (const CompletionWord& option : UsageOptions(usage)) {
            // The exit status is left unchecked, since an option given alone may fail for other
            // reasons; only the wording on standard error matters here.
            ToolResult result = RunTool({command, option.name}, "");
            EXPECT_EQ(result.err.find("unknown option"), std::string::npos)
                << "qbx help " << command << " lists " << option.name << ": " << result.err;
            ++checked;
        }
    }
    EXPECT_GT(checked, 20);
}

}  // namespace
