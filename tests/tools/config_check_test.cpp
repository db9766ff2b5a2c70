// `qbx config check` run as a process on small .reg files.
#include <gtest/gtest.h>

#include "support/environment.h"


#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/qbx_tool.h"

namespace {

// Joined at compile time, so QBX_TEST_DATA_DIR has to expand to a string literal.
constexpr char kDataDir[] = QBX_TEST_DATA_DIR "/config";

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Gives a name and creates no file; the caller writes it and removes it. The process id keeps test
// processes running side by side apart, and the counter keeps names within one process apart.
std::string TempName(const char* what) {
    static int counter = 0;
    return testing::TempDir() + "qbx_config_check_" + std::to_string(qbx::test::ProcessId()) + "_" +
           std::to_string(++counter) + what;
}

// Runs qbx with `arguments` (no QBX_REGISTRY: the command reads only its FILEs).
ToolRun RunTool(const std::vector<std::string>& arguments) {
    qbx::test::ToolResult result = qbx::test::RunTool(arguments, "");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_TRUE(result.exited && !result.timedOut) << "qbx did not end normally";
    // -1 is none of the statuses the tests expect (0, 1 and 2), so a run that did not exit fails
    // its status check too.
    return {result.exited ? result.exitCode : -1, result.out, result.err};
}

std::string Data(const char* name) { return std::string(kDataDir) + "/" + name; }

ToolRun Check(const std::vector<std::string>& files) {
    std::vector<std::string> arguments{"config", "check"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    return RunTool(arguments);
}

TEST(ConfigCheck, CleanFileGivesNoOutputAndStatusZero) {
    // Three files in one run also show that a clean file adds no line of its own to the output.
    ToolRun run = Check({Data("check_clean.reg"), Data("base.reg"), Data("override.reg")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
}

TEST(ConfigCheck, SchemaProblemsCarryTheLineOfTheKeyOrValue) {
    std::string file = Data("check_schema.reg");
    ToolRun run = Check({file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    // Problems go to standard output in line order, each with the path as it was given. Indexes
    // start at 0, so len 2 reads data0 and data1 and leaves data2 unread; likewise a list of 32
    // ends at msg31, which puts msg40 outside. A gap ends a list as well: msg3 is not reached once
    // msg2 is missing.
    EXPECT_EQ(run.out,
              file + ":4: delay: value type string is not used here (dword only): the simulated device "
                     "treats it as absent\n" +
              file + ":10: data2 is never read: len is 2\n" +
              file + ":13: warning: len 12 is more than a classic CAN frame holds (8 bytes)\n" +
              file + ":14: rtr: value type hex (binary) is not used here (dword only): the simulated "
                     "device treats it as absent\n" +
              file + ":16: msg3 is never read: msg2 is missing\n" +
              file + ":20: len 400 is more than a request holds (256 bytes): the simulated device clamps "
                     "it to 256\n" +
              file + ":22: msg40 is never read: a list holds at most 32 messages\n");
}

TEST(ConfigCheck, SyntaxProblemsAreReportedAndTheRestIsStillChecked) {
    std::string file = Data("check_syntax.reg");
    ToolRun run = Check({file});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              file + ":1: missing header: the file should begin with \"Windows Registry Editor Version "
                     "5.00\" or \"REGEDIT4\"\n" +
              file + ":3: malformed dword value: expected 1 to 8 hex digits\n" +
              file + ":5: malformed hex value: \"zz\" is not a byte\n" +
              file + ":6: unknown value type \"qword\"\n" +
              file + ":7: malformed key line: missing ']'\n");
}

TEST(ConfigCheck, Utf16FileIsCheckedLikeUtf8) {
    std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo2\\once\\msg0]\r\n"
        "\"len\"=dword:00000001\r\n\"data1\"=dword:00000001\r\n";
    // FF FE is the byte order mark of little-endian UTF-16. Adding a zero byte after each
    // character gives correct UTF-16 only while the text above stays plain ASCII.
    std::string bytes = "\xFF\xFE";
    for (char c : text) bytes += std::string{c, '\0'};
    std::string file = TempName(".reg");
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before qbx opens it. Binary mode keeps a platform from widening the line ends, which
    // would shift the two-byte units.
    std::ofstream(file, std::ios::binary) << bytes;
    ToolRun run = Check({file});
    std::remove(file.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, file + ":5: data1 is never read: len is 1\n");
}

TEST(ConfigCheck, UnreadableFileNamesFileAndSystemErrorWithStatusTwo) {
    ToolRun run = Check({Data("check_clean.reg"), "/nonexistent/qbx.reg", Data("check_schema.reg")});
    // check_schema.reg alone gives status 1, so the unreadable file's status 2 wins over the
    // problems found in the others.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "qbx: /nonexistent/qbx.reg: No such file or directory\n");
    EXPECT_NE(run.out.find("check_schema.reg:4:"), std::string::npos);   // later files still checked
}

// A key nested far deeper than the store holds: reported with its line like
// any other problem, its values skipped, the rest of the file checked.
TEST(ConfigCheck, TooDeepAKeyIsAProblemOfItsLine) {
    std::string deep = "HKLM";
    for (int i = 0; i < 20000; ++i) deep += "\\k";
    const std::string file = TempName(".reg");
    std::ofstream(file, std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[" << deep << "]\n\"len\"=dword:00000001\n\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo2\\once\\msg0]\n"
        << "\"len\"=dword:00000001\n\"data1\"=dword:00000001\n";
    ToolRun run = Check({file});
    std::remove(file.c_str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, file + ":3: key too deep: more than 64 names below the root key\n" + file +
                           ":8: data1 is never read: len is 1\n");
}

// Text echoed from a file (an unknown root key, a key path) is printed with
// its control and non-ASCII bytes as \xHH: a file cannot drive the terminal.
TEST(ConfigCheck, ControlBytesFromTheFileArePrintedEscaped) {
    const std::string file = TempName(".reg");
    // A hex escape in C++ takes in every hex digit after it, so each one here is followed by a
    // character that is not a hex digit. The root name runs to the first backslash and includes a
    // ']', so the key line has to end at its last bracket and not at its first.
    std::ofstream(file, std::ios::binary)
        << "Windows Registry Editor Version 5.00\n\n[\x1b]0;owned\x07\\a]\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo2\\once\\m\x1b[2J\x9b]\n";
    ToolRun run = Check({file});
    std::remove(file.c_str());
    EXPECT_EQ(run.status, 1);
    // Looks for the raw bytes anywhere in the output, while the two checks below look for their
    // escaped spelling.
    EXPECT_EQ(run.out.find_first_of("\x1b\x07\x9b"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(file + ":3: unknown root key \"\\x1b]0;owned\\x07\"\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(file + ":4: key m\\x1b[2J\\x9b is never read"), std::string::npos) << run.out;
}

struct UsageRow {
    std::vector<std::string> arguments;
    const char* message;
};

TEST(ConfigCheck, UsageErrorsPointAtTheHelpWithStatusTwo) {
    const UsageRow rows[] = {
        {{"config"}, "missing sub-command"},
        {{"config", "verify"}, "unknown config command 'verify'"},
        {{"config", "check"}, "missing FILE"},
        {{"config", "check", "--strict", "x.reg"}, "unknown option '--strict'"},
    };
    for (const UsageRow& row : rows) {
        ToolRun run = RunTool(row.arguments);
        EXPECT_EQ(run.status, 2) << row.message;
        EXPECT_NE(run.err.find(row.message), std::string::npos) << run.err;
        // The newline in front requires the hint to stand on a line of its own after the message.
        EXPECT_NE(run.err.find("\nTry 'qbx help config' for the options.\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(ConfigCheck, HelpPrintsUsageWithStatusZero) {
    // The first element spells out its type so that the list has an element type to deduce; a bare
    // inner brace list gives none. The second row shows that -h is answered even though FILE is
    // missing.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"config", "--help"}, {"config", "check", "-h"}}) {
        ToolRun run = RunTool(arguments);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("usage: qbx config check FILE..."), std::string::npos);
    }
}

}  // namespace
