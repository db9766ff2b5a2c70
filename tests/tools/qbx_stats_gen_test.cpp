// `qbx gen` and `qbx stats` run as processes on the simulated devices: the
// generated frames as the echo shows them, reproducible runs, the plain view
// of a device's traffic, and the refusal of bad option values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/qbx_tool.h"

namespace {

using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolResult;
using Args = std::vector<std::string>;

// Runs the gen and stats commands as child processes and checks what they print. The gen tests fix
// the seed, so the echoed frames can be compared whole or between runs. The stats tests depend on
// real time, so they ask for lower bounds and for the last snapshot's values instead of exact
// totals. A table of bad command lines then checks that both commands refuse them with exit code
// 2, a reason and a hint.
const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// An ASSERT here returns from this helper alone, not from the calling test, which goes on with its
// own checks. The exit code is compared only once the process is known to have ended by itself.
void ExpectExit(const ToolResult& result, int code) {
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, code) << "stdout:\n" << result.out << "stderr:\n" << result.err;
}

// The data counter starts at 0, goes up by one per frame and has its lowest byte first: 00 00, 01
// 00, 02 00. Three frames of 2 bytes make the 6 data bytes of the summary. The elapsed time stands
// between the two parts searched for, so they are checked apart.
TEST(QbxGen, SendsTheCountedSequenceAndSummarises) {
    ToolResult result = RunTool({"gen", "demo0", "--id", "123", "--len", "2", "--data", "i", "--gap", "0.5",
                                 "--count", "3", "--echo", "--seed", "5"},
                                kRegistry);
    ExpectExit(result, 0);
    const std::vector<std::string> expected = {
        "  demo0  123   [2]  00 00",
        "  demo0  123   [2]  01 00",
        "  demo0  123   [2]  02 00",
    };
    EXPECT_EQ(SplitLines(result.out), expected);
    EXPECT_TRUE(Contains(result.err, "sent 3 frames (6 data bytes), 0 refused, in ")) << result.err;
    EXPECT_TRUE(Contains(result.err, "; seed 5\n")) << result.err;
}

TEST(QbxGen, OneSeedGivesTheSameFramesEveryRun) {
    const Args args = {"gen", "demo0", "--ext", "--gap", "0", "--count", "20", "--echo", "--seed", "42"};
    ToolResult first = RunTool(args, kRegistry);
    ToolResult again = RunTool(args, kRegistry);
    Args other = args;
    // Replaces the seed, which works because its value is the last argument; an option appended
    // after it in args would be overwritten instead.
    other.back() = "43";
    ToolResult another = RunTool(other, kRegistry);
    ExpectExit(first, 0);
    ExpectExit(again, 0);
    ExpectExit(another, 0);
    EXPECT_EQ(SplitLines(first.out).size(), 20u) << first.out;
    EXPECT_EQ(first.out, again.out);
    // Identifier, length and data are left to the defaults, so a different seed has to show in the
    // echoed frames.
    EXPECT_NE(first.out, another.out);
    for (const std::string& line : SplitLines(first.out)) EXPECT_EQ(line.substr(0, 9), "  demo0  ") << line;
}

// demo1 plays 0x200 once and 0x100 every 30 ms.
TEST(QbxStats, PrintsPlainSnapshotsWhenNotOnATerminal) {
    // A refresh of 0.1 s over 0.5 s leaves room for several snapshots; the test asks for two,
    // which a slow machine can still reach.
    ToolResult result = RunTool({"stats", "demo1", "--duration", "0.5", "--refresh", "0.1"}, kRegistry);
    ExpectExit(result, 0);
    const std::vector<std::string> lines = SplitLines(result.out);
    size_t snapshots = 0;
    std::string last100, last200;
    for (const std::string& line : lines) {
        // rfind with position 0 can match only at the start of the line, which makes it a prefix
        // test. Later snapshots overwrite last100 and last200, so the checks below see the final
        // state.
        if (line.rfind("stats time=", 0) == 0) ++snapshots;
        else if (line.rfind("id=100 ", 0) == 0) last100 = line;
        else if (line.rfind("id=200 ", 0) == 0) last200 = line;
        else ADD_FAILURE() << "unexpected line: " << line;
    }
    EXPECT_GE(snapshots, 2u) << result.out;
    // Has to stop the test: in an empty string find gives npos, and npos + 6 wraps round to 5, so
    // strtol below would read past the end.
    ASSERT_FALSE(last100.empty()) << result.out;
    EXPECT_TRUE(Contains(last100, " len=2 data=11.22 changed=--")) << last100;
    // Skips the 6 characters of "count="; strtol then stops at the first character that is no
    // digit.
    const long count = std::strtol(last100.c_str() + last100.find("count=") + 6, nullptr, 10);
    EXPECT_GE(count, 2) << last100;
    // A period needs two frames to measure between, so with a count of 2 or more the field must
    // hold a number, not a dash.
    EXPECT_FALSE(Contains(last100, "period_ms=-")) << last100;
    // The first 34 characters end right after "period_ms=", so the period of the frame seen once
    // is left open.
    EXPECT_EQ(last200.substr(0, 34), "id=200 count=1 rate=0.0 period_ms=") << last200;
    EXPECT_TRUE(Contains(result.err, "received: ")) << result.err;
}

TEST(QbxStats, TakesTheMonitorsFilterRules) {
    // The rule drops the cyclic 0x100 (under the default mask 1); the
    // simulated device never filters its once frame 0x200.
    ToolResult result = RunTool({"stats", "demo1", "--duration", "0.3", "--refresh", "0.1", "--filter", "100-101"},
                                kRegistry);
    ExpectExit(result, 0);
    // The leading newline ties the match to the start of a line. Finding 0x200 also shows that
    // traffic was received, so the missing 0x100 below is not just an empty run.
    EXPECT_TRUE(Contains(result.out, "\nid=200 count=1 ")) << result.out;
    EXPECT_FALSE(Contains(result.out, "id=100")) << result.out;
}

// The message is the start of the expected text after "qbx: " and may stop short of its end. The
// first argument must be the command, since the expected hint is built from it.
struct BadOption {
    Args args;
    const char* message;
};

TEST(QbxStatsGen, RefuseBadOptionValuesWithTheReason) {
    // Several values sit just outside their range: 800 after 7FF, 20000000 after 1FFFFFFF,
    // 4294967296 one above the largest 32-bit number, and 3600000.5 half a millisecond above the
    // longest gap.
    const BadOption rows[] = {
        {{"gen"}, "missing DEVICE"},
        {{"gen", "demo0", "--id", "800"}, "bad value '800' for --id (hex 0 to 7FF, r random, i incrementing; give --ext"},
        {{"gen", "demo0", "--id", "20000000", "--ext"}, "bad value '20000000' for --id (hex 0 to 1FFFFFFF"},
        {{"gen", "demo0", "--id", "x"}, "bad value 'x' for --id"},
        {{"gen", "demo0", "--len", "9"}, "bad value '9' for --len (0 to 8, r random, i incrementing)"},
        {{"gen", "demo0", "--data", "123"}, "bad value '123' for --data (hex bytes as cansend takes them"},
        {{"gen", "demo0", "--data", "1122", "--len", "3"}, "--len 3 asks for more than the 2 bytes --data gives"},
        {{"gen", "demo0", "--remote", "--data", "11"}, "remote frames carry no data"},
        {{"gen", "demo0", "--gap", "-1"}, "bad value '-1' for --gap (milliseconds from 0 to 3600000, fractions"},
        {{"gen", "demo0", "--gap", "0..0"}, "bad value '0..0' for --gap"},
        {{"gen", "demo0", "--gap", "3600000.5"}, "bad value '3600000.5' for --gap"},
        {{"gen", "demo0", "--seed", "4294967296"}, "bad value '4294967296' for --seed"},
        {{"gen", "demo0", "--count"}, "option --count needs a value"},
        {{"stats"}, "missing DEVICE"},
        {{"stats", "demo1", "--refresh", "0.01"}, "bad value '0.01' for --refresh (seconds from 0.05 to 3600"},
        {{"stats", "demo1", "--duration", "0"}, "bad value '0' for --duration (seconds above 0"},
        {{"stats", "demo1", "--filter", "700-900"}, "bad range '700-900' for --filter"},
        {{"stats", "demo1", "--filter", "123"}, "bad filter '123' for --filter"},
        {{"stats", "demo1", "demo2"}, "unexpected argument 'demo2'"},
        {{"stats", "demo1", "--bogus"}, "unknown option '--bogus'"},
    };
    for (const BadOption& row : rows) {
        ToolResult result = RunTool(row.args, kRegistry);
        // Exit code 2 marks a command line that was refused, and standard output must stay empty.
        ExpectExit(result, 2);
        EXPECT_EQ(result.err.rfind(std::string("qbx: ") + row.message, 0), 0u) << result.err;
        EXPECT_TRUE(Contains(result.err, "Try 'qbx help " + row.args[0] + "' for the options.")) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

// Covers three ways to ask: help with a command, a command with --help, and help alone, which
// lists the commands.
TEST(QbxStatsGen, HelpNamesTheForms) {
    ToolResult stats = RunTool({"help", "stats"}, kRegistry);
    ToolResult gen = RunTool({"gen", "--help"}, kRegistry);
    ToolResult all = RunTool({"help"}, kRegistry);
    ExpectExit(stats, 0);
    ExpectExit(gen, 0);
    EXPECT_TRUE(Contains(stats.out, "canbusload -e")) << stats.out;
    EXPECT_TRUE(Contains(gen.out, "--seed N")) << gen.out;
    EXPECT_TRUE(Contains(all.out, "  stats DEVICE [OPTIONS]")) << all.out;
    EXPECT_TRUE(Contains(all.out, "  gen DEVICE [OPTIONS]")) << all.out;
}

}  // namespace
