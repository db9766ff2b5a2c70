// Other people's code judges our files: python-can reads the candump log that
// `qbx monitor --log` wrote, tshark reads the pcap, can-utils' log2asc converts
// the log. Each test skips (with the reason) where its program is missing;
// scripts/install-interop-deps.sh installs them, and .ci/run calls it.
#include <gtest/gtest.h>

#include "support/environment.h"


#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "log/candump_log.h"
#include "log/pcap_writer.h"
#include "support/child_process.h"
#include "tools/qbx_tool.h"

namespace {

using qbx::log::LogEntry;
using qbx::log::LogFrame;
using qbx::test::FindProgram;
using qbx::test::SplitLines;
using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Compares what foreign programs make of the log files with lists of text lines built here, so
// that content, order and count must agree. The files come from two sources: WriteLog runs qbx on
// a simulated device, and WriteFrames hands the frames of FdFrames straight to a writer class. The
// expectation is made from ReadOurs' view of the log, from the frames themselves or from literals.
// A test looks for its program first, starts it through RunProgram, and takes its file names from
// Made so that TearDown can remove them.
const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";
constexpr char kInstallHint[] = " (scripts/install-interop-deps.sh installs it)";

struct ProgramRun {
    bool ran = false;      // started and ended by itself within the time
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `args` (the program looked up in PATH) with the test's environment.
ProgramRun RunProgram(Args args, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    ProgramRun run;
    // Without a match nothing is started and the defaults go back, ran false and status -1. args
    // must hold at least the program's name.
    args[0] = FindProgram(args[0]);
    if (args[0].empty()) return run;
    qbx::test::ChildResult result = qbx::test::RunChild(args, {}, timeout);
    run.ran = result.exited && !result.timedOut;
    // After a timeout or an abnormal end the exit code says nothing, so status stays -1 and cannot
    // pass for success; the output is kept for the failure message.
    run.status = run.ran ? result.exitCode : -1;
    run.out = result.out;
    run.err = result.err;
    return run;
}

// The probe is a whole command that must end with status 0, so a python3 that starts but cannot
// import can counts as unavailable.
bool Available(const Args& probe) {
    ProgramRun run = RunProgram(probe);
    return run.ran && run.status == 0;
}

// Debian's python3-can belongs to the system's python, which may not be the
// first python3 in PATH.
std::string PythonWithCan() {
    for (const char* python : {"/usr/bin/python3", "python3"})
        if (Available({python, "-c", "import can"})) return python;
    return "";
}

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qbx_interop_" + std::to_string(qbx::test::ProcessId()) + "_" + name;
}

// Our own reader's view of a log: every frame, in order.
std::vector<LogEntry> ReadOurs(const std::string& path) {
    std::vector<LogEntry> entries;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened looks like an empty log, so a caller has to check for entries
    // or compare with a fixed list.
    if (!file) return entries;
    qbx::log::CandumpLogReader reader(file);
    LogEntry entry;
    while (reader.Next(&entry)) entries.push_back(entry);
    std::fclose(file);
    return entries;
}

std::string Hex(const uint8_t* bytes, int count) {
    std::string text;
    char digits[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Monitors `device` with qbx into `path`; the log is written from what the
// simulated device reported.
void WriteLog(const std::string& device, const Args& extra, const std::string& path) {
    Args args{"monitor", device, "--duration", "1.5", "--quiet", "--log", path};
    args.insert(args.end(), extra.begin(), extra.end());
    qbx::test::ToolResult result = qbx::test::RunTool(args, kRegistry);
    // A fatal assertion leaves only this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE; without it they would go on after a failed run.
    ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.err;
}

// What python-can makes of each line: "E time" for an error frame, else
// "time channel id ext rtr dlc data".
const char kPythonReader[] =
    "import can, sys\n"
    "for m in can.LogReader(sys.argv[1]):\n"
    "    if m.is_error_frame:\n"
    "        print('E %.6f' % m.timestamp)\n"
    "    else:\n"
    "        data = bytes(m.data).hex() if m.data else ''\n"
    "        print('%.6f %s %x %d %d %d %s' % (m.timestamp, m.channel, m.arbitration_id,\n"
    "              m.is_extended_id, m.is_remote_frame, m.dlc, data))\n";

// Has to match the print statements of kPythonReader field by field; a change to one needs the
// same change in the other.
std::string PythonView(const LogEntry& entry) {
    const LogFrame& f = entry.frame;
    char time[48];
    // %06u keeps the leading zeros of the microseconds as Python's %.6f does: 249 becomes .000249,
    // not .249.
    std::snprintf(time, sizeof time, "%lld.%06u", static_cast<long long>(f.time.seconds), f.time.micros);
    if (f.error) return std::string("E ") + time;
    char fields[64];
    std::snprintf(fields, sizeof fields, " %x %d %d %d ", f.id, f.ext ? 1 : 0, f.rtr ? 1 : 0, f.dlc);
    // The parentheses make the first sum a std::string, since two char pointers cannot be added.
    // fields ends in a space, so a remote frame's line ends in one as well, as the script's does
    // with empty data.
    return time + (" " + entry.interface) + fields + (f.rtr ? "" : Hex(f.data, f.dlc));
}

class Interop : public ::testing::Test {
protected:
    // Runs after a failed assertion or a skip too; a path whose file was never written makes
    // remove fail, which is ignored.
    void TearDown() override {
        for (const std::string& path : created_) std::remove(path.c_str());
    }
    std::string Made(const std::string& name) {
        created_.push_back(TempPath(name));
        return created_.back();
    }
    std::vector<std::string> created_;
};

TEST_F(Interop, PythonCanReadsTheLogOfASimulatedDevice) {
    std::string python = PythonWithCan();
    if (python.empty()) GTEST_SKIP() << "python3-can is not installed" << kInstallHint;
    const std::string once = Made("once.log");
    const std::string errors = Made("errors.log");
    ASSERT_NO_FATAL_FAILURE(WriteLog("demo0", {}, once));
    ASSERT_NO_FATAL_FAILURE(WriteLog("demo1", {"--quota", "6"}, errors));
    for (const std::string& path : {once, errors}) {
        std::vector<LogEntry> ours = ReadOurs(path);
        // Two empty lists would compare equal, so an empty log has to fail here.
        ASSERT_FALSE(ours.empty()) << path;
        std::vector<std::string> expected;
        for (const LogEntry& entry : ours) {
            ASSERT_EQ(entry.kind, qbx::log::LineKind::kFrame) << path << ":" << entry.line;
            expected.push_back(PythonView(entry));
        }
        ProgramRun run = RunProgram({python, "-c", kPythonReader, path});
        ASSERT_TRUE(run.ran && run.status == 0) << run.err;
        EXPECT_EQ(SplitLines(run.out), expected) << path;
    }
    // And the frames are the ones demo0 plays.
    std::vector<LogEntry> ours = ReadOurs(once);
    ASSERT_EQ(ours.size(), 3u);
    // 18 skips the time and the space behind it: ten digits of seconds, the point, six digits and
    // the space.
    EXPECT_EQ(PythonView(ours[0]).substr(18), "demo0 123 0 0 3 0102ff");
    EXPECT_EQ(PythonView(ours[1]).substr(18), "demo0 1234abcd 1 0 2 1122");
    EXPECT_EQ(PythonView(ours[2]).substr(18), "demo0 700 0 1 0 ");
}

TEST_F(Interop, TsharkShowsTheIdentifiersAndBytesOfThePcap) {
    if (!Available({"tshark", "--version"})) GTEST_SKIP() << "tshark is not installed" << kInstallHint;
    const std::string pcap = Made("frames.pcap");
    const std::string log = Made("frames.log");
    ASSERT_NO_FATAL_FAILURE(WriteLog("demo0", {}, pcap));
    // The pcap and the text log come from two separate runs, so times are left out and only
    // identifiers, flags and bytes are compared.
    ASSERT_NO_FATAL_FAILURE(WriteLog("demo0", {}, log));
    ProgramRun run = RunProgram({"tshark", "-r", pcap, "-T", "fields", "-e", "can.id", "-e", "can.flags.xtd", "-e",
                          "can.flags.rtr", "-e", "data"});
    ASSERT_TRUE(run.ran && run.status == 0) << run.err;
    std::vector<std::string> expected;
    for (const LogEntry& entry : ReadOurs(log)) {
        const LogFrame& f = entry.frame;
        // tshark separates the fields by tabs in the order of the -e options, and the identifier
        // is expected in decimal, so 0x123 stands as 291.
        expected.push_back(std::to_string(f.id) + "\t" + (f.ext ? "1" : "0") + "\t" + (f.rtr ? "1" : "0") + "\t" +
                           (f.rtr ? "" : Hex(f.data, f.dlc)));
    }
    EXPECT_EQ(expected, (std::vector<std::string>{"291\t0\t0\t0102ff", "305441741\t1\t0\t1122", "1792\t0\t1\t"}));
    EXPECT_EQ(SplitLines(run.out), expected);
}

// CAN FD frames as our writers write them: a classic frame, then FD frames
// with BRS, with ESI, extended with 64 bytes.
std::vector<LogFrame> FdFrames() {
    std::vector<LogFrame> frames(4);
    frames[0].id = 0x123;
    frames[0].dlc = 2;
    frames[0].data[0] = 0xAA;
    frames[0].data[1] = 0xBB;
    const struct {
        uint32_t id;
        bool ext, brs, esi;
        unsigned len;
    } fd[] = {{0x123, false, true, false, 12}, {0x7FF, false, false, true, 3}, {0x1ABCDEF0, true, true, true, 64}};
    for (size_t i = 0; i < 3; ++i) {
        LogFrame& f = frames[i + 1];
        f.id = fd[i].id;
        f.ext = fd[i].ext;
        f.fd = true;
        f.brs = fd[i].brs;
        f.esi = fd[i].esi;
        // In CAN FD the length code is no byte count above 8: 12 bytes have code 9 and 64 bytes
        // code 15. len has to be one of the lengths that have a code.
        f.dlc = qbx::CanFdDlc(fd[i].len);
        // The cast keeps the low eight bits, and i sets the frames apart: byte 63 of the last
        // frame is 63 * 17 + 2 = 1073 = 0x431, stored as 0x31.
        for (unsigned b = 0; b < fd[i].len; ++b) f.data[b] = static_cast<uint8_t>(b * 0x11 + i);
    }
    for (size_t i = 0; i < frames.size(); ++i) frames[i].time = {1700000000, static_cast<uint32_t>(i)};
    return frames;
}

template <class Writer>
void WriteFrames(const std::string& path, const std::vector<LogFrame>& frames) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    {
        // The writer lives in its own block so that it is destroyed before the file is closed
        // under it.
        Writer writer(file, "can0");
        for (const LogFrame& frame : frames) ASSERT_TRUE(writer.Write(frame));
        ASSERT_TRUE(writer.Flush());
    }
    std::fclose(file);
}

// Takes the interface name and drops it, which gives PcapWriter the constructor that WriteFrames
// calls.
struct PcapFile : qbx::log::PcapWriter {
    PcapFile(std::FILE* out, const char*) : PcapWriter(out) {}
};

TEST_F(Interop, TsharkReadsFdFramesOfThePcap) {
    if (!Available({"tshark", "--version"})) GTEST_SKIP() << "tshark is not installed" << kInstallHint;
    const std::string pcap = Made("fd.pcap");
    const std::vector<LogFrame> frames = FdFrames();
    ASSERT_NO_FATAL_FAILURE(WriteFrames<PcapFile>(pcap, frames));
    ProgramRun run = RunProgram({"tshark", "-r", pcap, "-T", "fields", "-e", "frame.len", "-e", "can.id", "-e",
                                 "can.flags.xtd", "-e", "canfd.flags.brs", "-e", "canfd.flags.esi", "-e", "can.len",
                                 "-e", "data"});
    ASSERT_TRUE(run.ran && run.status == 0) << run.err;
    std::vector<std::string> expected;
    for (const LogFrame& f : frames) {
        // A classic frame has no FD flags, so tshark leaves both columns empty and only the tab
        // between them remains.
        const std::string flags = f.fd ? std::string(f.brs ? "1" : "0") + "\t" + (f.esi ? "1" : "0") : "\t";
        // The record length does not follow the payload: SocketCAN's classic frame takes 16 bytes
        // and its FD frame 72, even with 3 data bytes.
        expected.push_back(std::string(f.fd ? "72" : "16") + "\t" + std::to_string(f.id) + "\t" +
                           (f.ext ? "1" : "0") + "\t" + flags + "\t" + std::to_string(f.WireLength()) + "\t" +
                           Hex(f.data, static_cast<int>(f.WireLength())));
    }
    EXPECT_EQ(SplitLines(run.out), expected);
}

TEST_F(Interop, PythonCanReadsFdLinesOfTheLog) {
    std::string python = PythonWithCan();
    if (python.empty()) GTEST_SKIP() << "python3-can is not installed" << kInstallHint;
    const std::string log = Made("fd.log");
    const std::vector<LogFrame> frames = FdFrames();
    ASSERT_NO_FATAL_FAILURE(WriteFrames<qbx::log::CandumpLogWriter>(log, frames));
    ProgramRun run = RunProgram({python, "-c",
                                 "import can, sys\n"
                                 "for m in can.LogReader(sys.argv[1]):\n"
                                 "    print('%x %d %d %d %d %d %s' % (m.arbitration_id, m.is_extended_id, m.is_fd,\n"
                                 "          m.bitrate_switch, m.error_state_indicator, m.dlc, bytes(m.data).hex()))\n",
                                 log});
    ASSERT_TRUE(run.ran && run.status == 0) << run.err;
    std::vector<std::string> expected;
    for (const LogFrame& f : frames) {
        char fields[64];
        // python-can's dlc is the byte count for FD frames too, so WireLength stands here and not
        // the length code in f.dlc.
        std::snprintf(fields, sizeof fields, "%x %d %d %d %d %u ", f.id, f.ext ? 1 : 0, f.fd ? 1 : 0, f.brs ? 1 : 0,
                      f.esi ? 1 : 0, f.WireLength());
        expected.push_back(fields + Hex(f.data, static_cast<int>(f.WireLength())));
    }
    EXPECT_EQ(SplitLines(run.out), expected);
}

TEST_F(Interop, Log2ascConvertsTheLogWithoutComplaint) {
    if (FindProgram("log2asc").empty()) GTEST_SKIP() << "can-utils' log2asc is not installed" << kInstallHint;
    const std::string log = Made("convert.log");
    const std::string asc = Made("convert.asc");
    ASSERT_NO_FATAL_FAILURE(WriteLog("demo0", {}, log));
    // log2asc numbers the channels by the interfaces named at the end, so demo0 becomes the
    // channel 1 looked for below.
    ProgramRun run = RunProgram({"log2asc", "-I", log, "-O", asc, "demo0"});
    ASSERT_TRUE(run.ran) << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::ifstream in(asc);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> frames;
    for (const std::string& line : SplitLines(text.str()))
        if (line.find(" Rx ") != std::string::npos) frames.push_back(line.substr(line.find(" 1  ")));
    EXPECT_EQ(frames, (std::vector<std::string>{" 1  123             Rx   d 3 01 02 FF",
                                                " 1  1234ABCDx       Rx   d 2 11 22",
                                                " 1  700             Rx   r 0"}))
        << text.str();
}

}  // namespace
