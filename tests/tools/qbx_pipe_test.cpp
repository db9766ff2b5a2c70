// qbx writing into a pipe whose reader goes away, as `qbx ... | head -n 2`:
// the run ends cleanly, with the summary printed and the log complete.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/environment.h"
#include "tools/qbx_tool.h"

namespace {

using qbx::test::RunChild;
using qbx::test::SplitLines;
using qbx::test::ToolEnvironment;
using qbx::test::ToolResult;
using Args = std::vector<std::string>;

const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

// The shell runs qbx ($0 with the arguments after the script) into head,
// which reads two lines and closes the pipe; qbx's exit status goes to
// standard error, as "qbx status N".
const char kPipeline[] = "{ \"$0\" \"$@\"; echo \"qbx status $?\" >&2; } | head -n 2";

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& each : lines)
        if (each == line) return true;
    return false;
}

ToolResult RunIntoHead(const Args& args) {
    std::vector<std::string> command{"/bin/sh", "-c", kPipeline, QBX_TOOL_PATH};
    command.insert(command.end(), args.begin(), args.end());
    return RunChild(command, ToolEnvironment(kRegistry), std::chrono::seconds(60));
}

struct PipeRow {
    const char* name;
    Args args;       // runs until stopped: only the closed pipe ends it
    bool logs;       // with --log PATH
};

void PrintTo(const PipeRow& row, std::ostream* out) { *out << row.name; }

class QbxPipe : public ::testing::TestWithParam<PipeRow> {};

TEST_P(QbxPipe, AReaderThatGoesAwayEndsTheRunCleanly) {
    const PipeRow& row = GetParam();
    const std::string log = ::testing::TempDir() + "qbx_pipe_" + std::to_string(qbx::test::ProcessId()) + ".log";
    Args args = row.args;
    if (row.logs) args.insert(args.end(), {"--log", log});
    ToolResult result = RunIntoHead(args);
    ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
    EXPECT_EQ(SplitLines(result.out).size(), 2u) << result.out;
    std::vector<std::string> err = SplitLines(result.err);
    EXPECT_TRUE(HasLine(err, "qbx status 0")) << result.err;
    EXPECT_EQ(result.err.find("failed"), std::string::npos) << result.err;
    if (!row.logs) return;
    // Every record reached the file, and the summary counts them.
    std::vector<std::string> records = FileLines(log);
    std::remove(log.c_str());
    EXPECT_GE(records.size(), 2u) << result.err;
    EXPECT_TRUE(HasLine(err, "log: " + std::to_string(records.size()) + " records in " + log)) << result.err;
    for (const std::string& record : records)
        EXPECT_EQ(record.find(" demo1 "), 19u) << record;
}

const PipeRow kPipeRows[] = {
    {"MonitorWithLog", {"monitor", "demo1"}, true},
    {"MonitorCandump", {"monitor", "demo1", "--output", "candump"}, true},
    {"SendEcho", {"send", "demo0", "123#11", "--count", "0", "--interval", "5", "--echo"}, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, QbxPipe, ::testing::ValuesIn(kPipeRows),
                         [](const ::testing::TestParamInfo<PipeRow>& info) { return std::string(info.param.name); });

}  // namespace
