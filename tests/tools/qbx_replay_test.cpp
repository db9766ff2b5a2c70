// qbx replay run as a process onto the simulated device, which echoes what it
// is sent (--echo).
#include <gtest/gtest.h>

#include "support/environment.h"


#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <string>
#include <vector>

#include "tools/qbx_tool.h"

namespace {

using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolResult;

// Writes small candump logs to temporary files, runs qbx on them as a child process and compares
// the exit code, the echoed frames and the lines on standard error. One fixture supplies a mixed
// log for most tests, while the tests on CAN FD and on the clock write their own. Standard error
// is split into lines and checked by index, so a new or reordered message there breaks several
// tests at once. Elapsed times vary from run to run, so summary lines that hold one are matched by
// prefix, suffix or search.
const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

// Six lines, of which three can be sent: a standard, an extended and a remote frame. The other
// three are skipped for one reason each: an unreadable line, a CAN FD frame ('##') and an error
// frame. The counts expected in the tests below follow from this mix, so a line added here changes
// them.
class QbxReplay : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side from writing to the same file.
        path_ = ::testing::TempDir() + "qbx_replay_" + std::to_string(qbx::test::ProcessId()) + ".log";
        // The stream is closed when SetUp returns, so the whole log is on disk before a test
        // starts the tool.
        std::ofstream out(path_);
        out << "(1436509052.000000) can0 123#0102FF\n"
               "(1436509052.010000) can0 1234ABCD#1122\n"
               "damaged\n"
               "(1436509052.020000) can0 700#R\n"
               "(1436509052.030000) can0 123##1AA\n"
               "(1436509052.040000) can0 20000004#0004000000000000\n";
    }
    void TearDown() override { std::remove(path_.c_str()); }

    std::string path_;
};

TEST_F(QbxReplay, SendsTheFramesInOrderAndSummarises) {
    // Timed and untimed replay must give the same frames in the same order. The three sendable
    // frames span 20 ms of log time, so the paced run stays short.
    for (const char* timing : {"--no-timing", "--speed=4"}) {
        ToolResult result = RunTool({"replay", path_, "demo0", "--echo", "--flags", "0x01", timing}, kRegistry);
        ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The text form prints identifiers in decimal: 0x123 is 291, 0x1234ABCD is 305441741 and
        // 0x700 is 1792. The remote frame shows length 0 and no data.
        EXPECT_EQ(SplitLines(result.out), (std::vector<std::string>{"StdTx    291 3 01 02 FF ",
                                                                    "ExtTx    305441741 2 11 22 ",
                                                                    "StdTx    1792 0 "}))
            << timing;
        std::vector<std::string> err = SplitLines(result.err);
        ASSERT_EQ(err.size(), 3u) << result.err;
        EXPECT_EQ(err[0], "qbx: " + path_ + ":3: the line does not begin with '(' and a time stamp (skipped)");
        EXPECT_EQ(err[1].substr(0, 20), "replayed 3 frames in") << err[1];
        // The last 12 characters are exactly " (0 refused)", so this also proves that nothing
        // follows, such as the ", stopped" of an interrupted run.
        EXPECT_EQ(err[1].substr(err[1].size() - 12), " (0 refused)") << err[1];
        EXPECT_EQ(err[2], "skipped: 1 unreadable lines, 1 CAN FD frames, 1 error frames, 0 frames of other interfaces");
    }
}

// A log of CAN FD frames alone onto a device without FD: nothing is sent, and
// the replay says why and fails.
TEST(QbxReplayFd, OnlyFdFramesOnAClassicDeviceFail) {
    const std::string path =
        ::testing::TempDir() + "qbx_replay_fd_" + std::to_string(qbx::test::ProcessId()) + ".log";
    {
        // The inner block closes the stream, and so flushes the log, before the tool reads it.
        // Both frames are CAN FD, one with a standard and one with an extended identifier, the
        // second with a flags digit but no data.
        std::ofstream out(path);
        out << "(1.000000) can0 123##1AABBCC\n(1.000100) can0 1ABCDEF0##2\n";
    }
    ToolResult result = RunTool({"replay", path, "demo0", "--no-timing"}, kRegistry);
    // Removed before the assertions, since a failing ASSERT leaves the test at once and would
    // leave the file behind.
    std::remove(path.c_str());
    ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::vector<std::string> err = SplitLines(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[1], "skipped: 0 unreadable lines, 2 CAN FD frames, 0 error frames, 0 frames of other interfaces");
    EXPECT_EQ(err[2], "qbx: " + path + ": nothing was sent: the log's CAN FD frames need a device that carries CAN FD");
}

TEST_F(QbxReplay, LoopsTheLog) {
    // Three passes over three sendable frames give the 9 echoed lines and the 9 in the summary.
    ToolResult result = RunTool({"replay", path_, "demo0", "--echo", "--flags", "1", "--no-timing", "--loop", "3"},
                                kRegistry);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(SplitLines(result.out).size(), 9u) << result.out;
    EXPECT_NE(result.err.find("replayed 9 frames in"), std::string::npos) << result.err;
    // What was skipped is counted in every loop, like what was sent.
    EXPECT_NE(result.err.find("skipped: 3 unreadable lines, 3 CAN FD frames, 3 error frames, "
                              "0 frames of other interfaces"),
              std::string::npos)
        << result.err;
}

// A file that is no candump log is named for what it is, before any device is
// opened.
TEST_F(QbxReplay, NamesFilesThatAreNoLog) {
    const std::string other = path_ + ".other";
    // The byte strings are built with an explicit length because they contain zero bytes, at which
    // a plain literal would end. The binary row opens with a valid candump line, so a look at the
    // first line alone would not reject it. Its literal is split before "ELF" because a hex escape
    // takes in every hex digit that follows, and E is one.
    const struct {
        const char* name;
        std::string bytes;     // empty: a directory
        std::string message;
    } rows[] = {
        {"directory", "", "is a directory"},
        {"pcap", std::string("\xD4\xC3\xB2\xA1\x02\x00\x04\x00", 8) + std::string(16, '\0'),
         "looks like a pcap capture; replay reads candump logs"},
        {"pcap, big-endian", std::string("\xA1\xB2\xC3\xD4\x00\x02\x00\x04", 8),
         "looks like a pcap capture; replay reads candump logs"},
        {"pcap, nanoseconds", std::string("\x4D\x3C\xB2\xA1\x02\x00\x04\x00", 8),
         "looks like a pcap capture; replay reads candump logs"},
        {"pcapng", std::string("\x0A\x0D\x0D\x0A\x1C\x00\x00\x00", 8),
         "looks like a pcapng capture; replay reads candump logs"},
        {"binary", std::string("(1.000000) can0 123#11\n\x7F" "ELF\x02\x01\x00\x00", 31),
         "looks like a binary file; replay reads candump logs"},
    };
    for (const auto& row : rows) {
        if (row.bytes.empty()) {
            ASSERT_TRUE(std::filesystem::create_directory(other)) << row.name;
        } else {
            std::ofstream out(other, std::ios::binary);
            out << row.bytes;
        }
        // Standard error must equal the one message about the file, so any complaint about the
        // device 'nosuch' would fail the comparison. That is how the row shows that the file is
        // judged first.
        ToolResult result = RunTool({"replay", other, "nosuch"}, kRegistry);
        // Removes the empty directory as well as a plain file. The rows share one path, and a
        // directory left there would keep the next row from opening its file.
        std::filesystem::remove(other);
        EXPECT_EQ(result.exitCode, 1) << row.name;
        EXPECT_EQ(result.err, "qbx: " + other + ": " + row.message + "\n") << row.name;
    }
}

#ifndef _WIN32
// A pipe is read once, as it comes: one loop, the same lines and summary.
TEST_F(QbxReplay, ReadsAPipeOnce) {
    const std::string fifo = path_ + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ifstream source(path_, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
    // The entries of err are prefixes, because the "replayed" line goes on with a time; those of
    // out are compared whole.
    const struct {
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> out;
        std::vector<std::string> err;
    } rows[] = {
        {{"--no-timing"}, 0, {"StdTx    291 3 01 02 FF ", "ExtTx    305441741 2 11 22 ", "StdTx    1792 0 "},
         {"qbx: " + fifo + ":3: the line does not begin with '(' and a time stamp (skipped)", "replayed 3 frames in",
          "skipped: 1 unreadable lines, 1 CAN FD frames, 1 error frames, 0 frames of other interfaces"}},
        {{"--loop", "2"}, 1, {}, {"qbx: " + fifo + ": is not a regular file: it is read once, so --loop cannot repeat it"}},
    };
    for (const auto& row : rows) {
        // The writer waits for a reader; a run that never opens the pipe is
        // stood in for afterwards, so that the writer always ends.
        std::thread writer([&] {
            // Opening a FIFO for writing blocks until some process opens it for reading, hence the
            // separate thread.
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            // The text is about 200 bytes, below the 512 that POSIX guarantees as the least atomic
            // pipe write, so one call writes it whole.
            ssize_t written = ::write(fd, text.data(), text.size());
            (void)written;
            ::close(fd);
        });
        std::vector<std::string> args{"replay", fifo, "demo0", "--echo", "--flags", "0x01"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ToolResult result = RunTool(args, kRegistry);
        // With O_NONBLOCK this open returns at once even without a writer, and it releases a
        // writer still blocked in its own open. It must come before the join, or the join could
        // wait forever, and stay open until after it, so that the writer has a reader while it
        // writes.
        const int standIn = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        writer.join();
        if (standIn >= 0) ::close(standIn);
        // Assertions wait until the writer is joined: an ASSERT that returned earlier would
        // destroy a joinable std::thread, which terminates the test program.
        ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
        EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
        EXPECT_EQ(SplitLines(result.out), row.out);
        std::vector<std::string> err = SplitLines(result.err);
        ASSERT_EQ(err.size(), row.err.size()) << result.err;
        for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(err[i].substr(0, row.err[i].size()), row.err[i]) << i;
    }
    std::remove(fifo.c_str());
}
#endif

// A frame due beyond the replay's clock: said once, then waited for until
// Ctrl-C (signals: not on Windows).
TEST(QbxStopSignals, EndAReplayWaitingBeyondTheClock) {
    const std::string path = ::testing::TempDir() + "qbx_replay_clock_" + std::to_string(qbx::test::ProcessId()) + ".log";
    {
        std::ofstream out(path);
        // The second stamp lies 9000000000000 seconds after the first, some 285,000 years and far
        // past the 100-year limit. The third is beyond it too but gets no message of its own.
        out << "(0000000000.000000) can0 123#11\n(9000000000000.000000) can0 124#22\n"
               "(9000000000001.000000) can0 125#33\n";
    }
    // RunTool returns a finished result, but this run has to be signalled while it waits, so the
    // process is driven by hand.
    qbx::test::ToolProcess process({"replay", path, "demo0", "--echo", "--flags", "0x01"}, kRegistry);
    ASSERT_TRUE(process.Started());
    // One absolute point in time, shared by the wait for output and by Finish: together they get
    // 30 seconds, not 30 each.
    auto deadline = qbx::test::ToolProcess::Clock::now() + std::chrono::seconds(30);
    // The signal must not go out before the first frame is echoed, or the summary could not count
    // 1 frame.
    ASSERT_TRUE(process.WaitForOutput("StdTx    291 1 11 \n", deadline));
    process.Signal(SIGINT);
    ToolResult result = process.Finish(deadline);
    std::remove(path.c_str());
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::vector<std::string> err = SplitLines(result.err);
    ASSERT_EQ(err.size(), 3u) << result.err;
    EXPECT_EQ(err[0], "qbx: " + path + ":2: this frame is due more than 100 years after the replay's start; it and "
                      "the frames after it go out 100 years after the start");
    EXPECT_EQ(err[1].substr(0, 20), "replayed 1 frames in") << err[1];
    EXPECT_NE(err[1].find(" (0 refused), stopped"), std::string::npos) << err[1];
}

// The path is never created. The whole of standard error is compared, including the system's text
// for a missing file, so no second message may appear.
TEST_F(QbxReplay, AFileThatCannotBeReadFails) {
    ToolResult result = RunTool({"replay", path_ + ".missing", "demo0"}, kRegistry);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "qbx: cannot read '" + path_ + ".missing': No such file or directory\n");
}

}  // namespace
