// qbx with several devices in one run, on the simulated devices of the test
// configuration: one monitor of demo0 and demo1 (lines, log records and
// counters per device), a device that fails to start, and a replay whose
// interface mapping sends each frame to the device of its interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "log/candump_log.h"
#include "support/environment.h"
#include "tools/qbx_tool.h"

namespace {

using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolResult;
using Lines = std::vector<std::string>;

const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qbx_multi_" + std::to_string(qbx::test::ProcessId()) + "_" + name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

void ExpectExit(const ToolResult& result, int code) {
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, code) << "stdout:\n" << result.out << "stderr:\n" << result.err;
}

size_t Count(const Lines& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// The lines that start with `prefix`, in order.
Lines Starting(const Lines& lines, const std::string& prefix) {
    Lines found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

const char kDemo0Status[] =
    "received: 2 standard frames (3 bytes), 1 extended frames (2 bytes); "
    "sent: 0 standard frames (0 bytes), 0 extended frames (0 bytes)";

// Both devices' frames, each line and each log record naming its device; the
// counters per device, their sum, and the log's count.
TEST(QbxMonitorSeveral, LinesAndRecordsNameTheirDevice) {
    const std::string log = TempPath("two.log");
    ToolResult result = RunTool({"monitor", "demo0", "demo1", "--duration", "0.6", "--log", log}, kRegistry);
    ExpectExit(result, 0);
    const Lines lines = SplitLines(result.out);
    for (const char* once : {"  demo0  123   [3]  01 02 FF", "  demo0  1234ABCD   [2]  11 22",
                             "  demo0  700   [0]  remote request", "  demo1  200   [1]  AA"})
        EXPECT_EQ(Count(lines, once), 1u) << once << "\n" << result.out;
    const size_t cyclic = Count(lines, "  demo1  100   [2]  11 22");
    EXPECT_GE(cyclic, 1u) << result.out;
    EXPECT_EQ(lines.size(), 4 + cyclic) << result.out;

    // The log: the same records in the same order, with the device as the interface.
    Lines records;
    for (const std::string& line : SplitLines(ReadFile(log))) {
        qbx::log::LogFrame frame;
        std::string_view interface;
        std::string error;
        ASSERT_EQ(qbx::log::ParseCandumpLine(line, &frame, &interface, &error), qbx::log::LineKind::kFrame) << line;
        records.push_back(std::string(interface) + " " + line.substr(line.rfind(' ') + 1));
    }
    const struct {
        const char* line;
        const char* record;
    } kRecords[] = {{"  demo0  123   [3]  01 02 FF", "demo0 123#0102FF"},
                    {"  demo0  1234ABCD   [2]  11 22", "demo0 1234ABCD#1122"},
                    {"  demo0  700   [0]  remote request", "demo0 700#R"},
                    {"  demo1  200   [1]  AA", "demo1 200#AA"},
                    {"  demo1  100   [2]  11 22", "demo1 100#1122"}};
    Lines expected;
    for (const std::string& line : lines)
        for (const auto& row : kRecords)
            if (line == row.line) expected.push_back(row.record);
    EXPECT_EQ(records, expected);

    const Lines err = SplitLines(result.err);
    EXPECT_EQ(Count(err, std::string("demo0: ") + kDemo0Status), 1u) << result.err;
    EXPECT_EQ(Count(err, "demo0: error reports: 0"), 1u) << result.err;
    EXPECT_EQ(Count(err, "demo1: error reports: 0"), 1u) << result.err;
    const Lines zeroFrames = Starting(err, "demo0: 3 frames in 0.6");
    EXPECT_EQ(zeroFrames.size(), 1u) << result.err;
    EXPECT_EQ(Starting(err, "demo1: " + std::to_string(1 + cyclic) + " frames in 0.6").size(), 1u) << result.err;
    EXPECT_EQ(Starting(err, "all 2 devices: " + std::to_string(4 + cyclic) + " frames, 0 error reports in 0.6")
                  .size(), 1u) << result.err;
    EXPECT_EQ(Count(err, "log: " + std::to_string(4 + cyclic) + " records in " + log), 1u) << result.err;
    std::remove(log.c_str());
}

// The text form gets a device column; one device keeps today's line.
TEST(QbxMonitorSeveral, TheTextFormHasADeviceColumn) {
    ToolResult result = RunTool({"monitor", "demo0", "demo1", "--duration", "0.5", "--flags", "0x01"}, kRegistry);
    ExpectExit(result, 0);
    const Lines lines = SplitLines(result.out);
    EXPECT_EQ(Starting(lines, "demo0  "), (Lines{"demo0  StdRx    291 3 01 02 FF ", "demo0  ExtRx    305441741 2 11 22 ",
                                                  "demo0  StdRx    1792 0 "}))
        << result.out;
    EXPECT_EQ(Count(lines, "demo1  StdRx    512 1 AA "), 1u) << result.out;
    EXPECT_EQ(Starting(lines, "demo0  ").size() + Starting(lines, "demo1  ").size(), lines.size()) << result.out;
}

// A device that cannot start ends the run at once with its name; the device
// started before it is switched off again (the run does not wait for the
// duration).
TEST(QbxMonitorSeveral, ADeviceThatFailsToStartFailsTheRun) {
    ToolResult result = RunTool({"monitor", "demo0", "nosuchdevice", "--duration", "120"}, kRegistry,
                                std::chrono::seconds(60));
    ExpectExit(result, 1);
    EXPECT_NE(result.err.find("qbx: nosuchdevice did not start: the run ends, and the devices started before it are "
                              "switched off again\n"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("frames in"), std::string::npos) << result.err;
}

class QbxReplayMap : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream out(path_);
        out << "(1436509052.000000) can0 123#11\n"
               "(1436509052.001000) can1 124#22\n"
               "(1436509052.002000) can2 125#33\n"
               "(1436509052.003000) can0 126#44\n"
               "(1436509052.004000) can1 20000040#0000000000000000\n";
    }
    void TearDown() override { std::remove(path_.c_str()); }

    const std::string path_ = TempPath("map.log");
};

// Each frame to the device its interface maps to (echo lines with a device
// column), per loop; the unmapped interface's frames are skipped and counted.
TEST_F(QbxReplayMap, EachInterfaceToItsDevice) {
    ToolResult result = RunTool({"replay", path_, "--map", "can0=demo0", "--map=can1=demo1", "--echo", "--flags",
                                 "0x01", "--no-timing", "--loop", "2"},
                                kRegistry);
    ExpectExit(result, 0);
    const Lines lines = SplitLines(result.out);
    EXPECT_EQ(Starting(lines, "demo0  "), (Lines{"demo0  StdTx    291 1 11 ", "demo0  StdTx    294 1 44 ",
                                                  "demo0  StdTx    291 1 11 ", "demo0  StdTx    294 1 44 "}))
        << result.out;
    EXPECT_EQ(Starting(lines, "demo1  "), (Lines{"demo1  StdTx    292 1 22 ", "demo1  StdTx    292 1 22 "}))
        << result.out;
    EXPECT_EQ(lines.size(), 6u) << result.out;
    const Lines err = SplitLines(result.err);
    ASSERT_EQ(err.size(), 4u) << result.err;
    EXPECT_EQ(err[0].substr(0, 20), "replayed 6 frames in") << result.err;
    EXPECT_EQ(err[1], "can0: 4 frames to demo0");
    EXPECT_EQ(err[2], "can1: 2 frames to demo1");
    EXPECT_EQ(err[3], "skipped: 0 unreadable lines, 0 CAN FD frames, 2 error frames, 2 frames of unmapped interfaces");
}

// Two interfaces may go to one device; a mapped interface without frames is said.
TEST_F(QbxReplayMap, TwoInterfacesToOneDevice) {
    ToolResult result = RunTool({"replay", path_, "--map", "can0=demo0", "--map", "can2=demo0", "--map",
                                 "vcan9=demo1", "--echo", "--no-timing"},
                                kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(SplitLines(result.out), (Lines{"  demo0  123   [1]  11", "  demo0  125   [1]  33",
                                             "  demo0  126   [1]  44"}));
    const Lines err = SplitLines(result.err);
    EXPECT_EQ(Count(err, "qbx: " + path_ + ": the log holds no frames of interface 'vcan9' to send (--map vcan9=demo1)"),
              1u) << result.err;
    EXPECT_EQ(Count(err, "can2: 1 frames to demo0"), 1u) << result.err;
    EXPECT_EQ(Count(err, "vcan9: 0 frames to demo1"), 1u) << result.err;
}

// A device of the mapping that cannot start: nothing is replayed.
TEST_F(QbxReplayMap, ADeviceThatFailsToStartFailsTheReplay) {
    ToolResult result =
        RunTool({"replay", path_, "--map", "can0=demo0", "--map", "can1=mpcan_nosuch", "--echo"}, kRegistry);
    ExpectExit(result, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("qbx: mpcan_nosuch did not start: nothing is replayed"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("frames in"), std::string::npos) << result.err;
}

}  // namespace
