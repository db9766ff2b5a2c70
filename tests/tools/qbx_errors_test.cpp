// The messages a newcomer meets, as a table of command line -> exit status and
// the lines on standard error; the bit-rate refusal of a PeliCAN board; stop
// signals that come in pairs.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <qbxl2/can_device.h>

#include "config_key_paths.h"
#include "platform/config_folders.h"
#include "device_kinds.h"
#include "stop_signal.h"
#include "pcan_board.h"
#include "tools/qbx_tool.h"
#include "virtual_bus.h"

namespace {

using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolProcess;
using qbx::test::ToolResult;
using Args = std::vector<std::string>;

// Runs the qbx tool as a child process against chosen registry files and compares exit status and
// messages, and calls the tool's helper functions directly where no child is needed. The table
// kRows drives the message test; separate tests cover config check, the refused bit rate, stop
// signals and the choice of a device kind. These paths are built into the expected texts of kRows,
// so they have to stay defined above it: objects in one source file are initialized in the order
// of their definitions.
const std::string kData = QBX_TEST_DATA_DIR;
const std::string kRegistry = kData + "/tools/tool_test.reg";
const std::string kSyntaxErrors = kData + "/config/check_syntax.reg";
const std::string kMisspelt = kData + "/tools/config_misspelt.reg";
const std::string kNothing = kData + "/tools/config_nothing.reg";

// Must match one whole output line, so a change to the tool's list of name forms has to be
// repeated here. The monitor and the send row for an unknown name share it.
const char kNameForms[] =
    "qbx: 'nosuch' chooses no driver: a device name contains one of demo (simulated device, e.g. demo0), "
    "mpcan_ (PeliCAN board, e.g. mpcan_00), vikobox (USB adapter, e.g. vikobox0), dpm (intelligent DPM "
    "device, e.g. dpm0), fcan (FullCAN board, e.g. fcan0), socketcan_ (CAN interface, e.g. socketcan_can0); "
    "`qbx list` shows the devices present";

struct ErrorRow {
    Args args;
    // Usually one file, but it may be a list joined with the platform's path separator, as in the
    // row that puts an unreadable file before a good one.
    std::string registry;
    int status;
    std::vector<std::string> errLines;   // each must appear as a whole line, in this order
};

// GoogleTest finds this by argument-dependent lookup and prints the command line for a row instead
// of its raw bytes. It has to stay in the namespace of ErrorRow for that.
void PrintTo(const ErrorRow& row, std::ostream* out) {
    *out << "qbx";
    for (const std::string& arg : row.args) *out << ' ' << arg;
}

// Rows with status 0 are warnings: the command still does its work, as the line with 1 sent frame
// after the syntax warnings shows. In that row three problems are printed and the remaining 2 are
// only counted. Other rows stop with status 1 and an explanation. The file error rows rely on
// Linux paths and on the system's own error text.
const ErrorRow kRows[] = {
    {{"monitor", "nosuch", "--duration", "0.1"}, kRegistry, 1,
     {"qbx: Setup failed: -6 QBX_E_NOT_OPEN (no driver for this name)",
      kNameForms}},
    {{"send", "nosuch", "123#11"}, kRegistry, 1, {kNameForms}},
    {{"replay", kData + "/tools/tool_test.reg", "nosuch"}, kRegistry, 1,
     {"qbx: " + kData + "/tools/tool_test.reg: no frames to replay"}},
    // A USB adapter's failures depend on the ports present: qbx_usb_test.cpp.
    {{"send", "dpm0", "123#11"}, kRegistry, 1,
     {"qbx: Setup failed: -1 QBX_E_OPEN_FAILED (opening the device failed)",
      "qbx: no intelligent DPM device 'dpm0' could be opened; `qbx list` shows the devices present"}},
    {{"send", "dpm0:abc", "123#11"}, kRegistry, 1,
     {"qbx: Setup failed: -6 QBX_E_NOT_OPEN (the name's form chooses no driver)",
      "qbx: 'dpm0:abc' names an intelligent DPM device in a form that chooses no driver (a second ':' "
      "field needs a third: NAME:TEXT:NUMBER)"}},
    {{"monitor", "fcan0", "--duration", "0.1"}, kRegistry, 1,
     {"qbx: fcan0 is a FullCAN board: the device only sends, it reports nothing to monitor "
      "(send with: qbx send fcan0 FRAME)"}},
    {{"monitor", "mpcan_qbx_absent", "--duration", "0.1"}, kRegistry, 1,
     {"qbx: Setup failed: -1 QBX_E_OPEN_FAILED (opening the device failed)",
      "qbx: no PeliCAN board 'mpcan_qbx_absent' could be opened; `qbx list` shows the devices present"}},
    {{"monitor", "demo0", "--listen-only", "--duration", "0.1"}, kRegistry, 1,
     {"qbx: demo0: the simulated device has no listen-only mode"}},
    {{"monitor", "demo0", "--duration", "0.1", "--log", "/nonexistent/qbx.log"}, kRegistry, 1,
     {"qbx: cannot write the log file '/nonexistent/qbx.log': No such file or directory"}},
    // A full disk: the frames cannot reach the file, and the run says so.
    {{"monitor", "demo0", "--duration", "0.5", "--log", "/dev/full", "--log-format", "candump"}, kRegistry, 1,
     {"qbx: writing the log file '/dev/full' failed"}},
    {{"monitor", "demo0", "--duration", "0.1"}, "/nonexistent/qbx.reg" + std::string(1, qbx::os::PathListSeparator()) + kRegistry, 0,
     {"qbx: warning: QBX_REGISTRY names '/nonexistent/qbx.reg', which cannot be read: No such file or directory"}},
    {{"send", "demo0", "123#11"}, kSyntaxErrors, 0,
     {"qbx: warning: " + kSyntaxErrors + ":1: missing header: the file should begin with \"Windows Registry "
      "Editor Version 5.00\" or \"REGEDIT4\"",
      "qbx: warning: " + kSyntaxErrors + ":3: malformed dword value: expected 1 to 8 hex digits",
      "qbx: warning: " + kSyntaxErrors + ":5: malformed hex value: \"zz\" is not a byte",
      "qbx: warning: " + kSyntaxErrors + ": 2 more problems; `qbx config check " + kSyntaxErrors +
          "` lists them all",
      "sent 1 frames, 0 refused"}},
    {{"monitor", "demo2", "--duration", "0.1"}, kRegistry, 0,
     {"qbx: warning: the simulated device demo2 has no frame lists configured (no once or cyclic key under "
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo2, in " + kRegistry +
      "): it reports nothing but simulated errors"}},
    {{"send", "demo0", "123#11"}, kNothing, 0,
     {"qbx: warning: the simulated device demo0 has no frame lists configured (no once or cyclic key under "
      "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\demo0, in " + kNothing +
      "): it reports nothing but simulated errors"}},
};

class QbxErrors : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(QbxErrors, StatusAndMessage) {
    const ErrorRow& row = GetParam();
    ToolResult result = RunTool(row.args, row.registry);
    // Checked first because the exit status says something only about a child that ended by itself
    // in time.
    ASSERT_TRUE(result.exited && !result.timedOut) << result.err;
    EXPECT_EQ(result.exitCode, row.status) << result.err;
    std::vector<std::string> lines = SplitLines(result.err);
    auto at = lines.begin();
    for (const std::string& expected : row.errLines) {
        // The search goes on from the last match, so the order is checked while extra lines in
        // between are allowed. An expected line listed twice in a row would be satisfied by one
        // output line.
        at = std::find(at, lines.end(), expected);
        // Stops at the first missing line: the iterator is then at the end, and a search for the
        // next lines would fail whatever the output holds.
        ASSERT_NE(at, lines.end()) << "missing line:\n" << expected << "\nin:\n" << result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, QbxErrors, ::testing::ValuesIn(kRows));

// The files are arguments here and the registry setting is empty, so the findings come from the
// files named on the command line. Findings make the exit status 1 even though one file yields
// nothing but a warning.
TEST(QbxConfigCheck, ReportsKeysThatNearlySpellTheSchemaAndFilesThatConfigureNothing) {
    ToolResult result = RunTool({"config", "check", kMisspelt, kNothing}, "");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    const std::string devices = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices";
    const std::string nothing = ": warning: the file configures no frame list (a key " + devices +
                                "\\<device>\\once or cyclic with msg0 below it)\n";
    // The whole output is compared, so order counts: files as given on the command line, and
    // within a file the warning about the file before the findings with line numbers. The four
    // findings are two misspelt keys, a wrong root key and a device name without demo.
    EXPECT_EQ(result.out,
              kMisspelt + nothing +
              kMisspelt + ":3: key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortech is never read: did you mean Zelmortec?\n" +
              kMisspelt + ":6: key HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Device is never read: "
                          "did you mean Devices?\n" +
              kMisspelt + ":9: key HKEY_CURRENT_USER\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices is never read: "
                          "the simulated device reads its lists under HKEY_LOCAL_MACHINE\n" +
              kMisspelt + ":12: key " + devices + "\\dmeo0 is never read: only devices whose name contains demo "
                          "read frame lists\n" +
              kNothing + nothing);
}

TEST(QbxConfigCheck, NearNames) {
    EXPECT_TRUE(qbx::tool::NearlyNamed("Zelmortech", "ZELMORTEC"));
    EXPECT_TRUE(qbx::tool::NearlyNamed("Qobsfrw", "QOBUSFRW"));
    EXPECT_TRUE(qbx::tool::NearlyNamed("Device", "Devices"));
    // A difference in case alone is no misspelling, so this is false, while one letter too many or
    // too few, as in the three pairs above, counts as near.
    EXPECT_FALSE(qbx::tool::NearlyNamed("Devices", "DEVICES"));
    EXPECT_FALSE(qbx::tool::NearlyNamed("Other", "ZELMORTEC"));
    EXPECT_FALSE(qbx::tool::NearlyNamed("Microsoft", "QOBUS"));
}

// A bit rate the PeliCAN board's table lacks: BusOn answers -16 and the
// explanation lists the table.
TEST(QbxBitRate, RefusedRateListsTheTable) {
    // A new number for each run in this process, so that a repeated test does not meet the board
    // or the bus of an earlier round.
    static std::atomic<int> counter{0};
    const std::string name = "mpcan_rate_" + std::to_string(counter.fetch_add(1));
    auto bus = qbx::emu::VirtualBus::Get(name + "_bus");
    qbx::emu::PcanBoard board(name, bus);
    // The board has to be registered before the device is set up, since Setup opens it by this
    // name. The mpcan_ at its start is what chooses the PeliCAN driver.
    ASSERT_EQ(board.Register(), 0);
    CCANDevice device(const_cast<char*>(name.c_str()));
    ASSERT_EQ(device.Setup(0), 0);
    qbx::tool::BusOptions options;
    // The explanation takes the refused rate from the options, not from the device, so they have
    // to hold the value that BusOn was given.
    options.bitRate = 300;
    long code = device.BusOn(options.bitRate, 0);
    ASSERT_EQ(code, -16);
    EXPECT_EQ(qbx::tool::ExplainFailure("BusOn", code, name.c_str(), device, options),
              "the device refuses 300 kbit/s; its bit-rate table has 10, 20, 50, 62.5, 100, 125, 250, 500, 800, "
              "1000 kbit/s (or give --macro 0xNNNN with the bus-timing register bytes)");
    // The same code from another call gets no explanation: the text depends on the call that
    // failed as well as on the number.
    EXPECT_EQ(qbx::tool::ExplainFailure("Setup", code, name.c_str(), device, options), "");
}

TEST(QbxBitRate, MacroGivesTheBusLoadRate) {
    qbx::tool::BusOptions options;
    // Untouched options stand for 500 kbit/s.
    EXPECT_DOUBLE_EQ(qbx::tool::BitsPerSecond(options), 500000.0);
    // Changes the meaning of bitRate from kbit/s to register bytes. Without the flag 0x1C03, which
    // is 7171, would count as 7171 kbit/s.
    options.isMacro = true;
    options.bitRate = 0x1C03;   // 125 kbit/s
    EXPECT_DOUBLE_EQ(qbx::tool::BitsPerSecond(options), 125000.0);
}

// Times are in nanoseconds. A second signal less than one second after the first is taken as part
// of the same stop request; from exactly one second on it ends the tool at once. The rows at
// 999'999'999 and 1'000'000'000 pin that limit.
TEST(QbxStopSignals, OnlyALaterSignalEndsAtOnce) {
    const int64_t first = 5'000'000'000;
    const struct {
        int64_t afterNs;
        bool endsAtOnce;
    } rows[] = {{0, false}, {100'000'000, false}, {999'999'999, false}, {1'000'000'000, true}, {60'000'000'000, true}};
    for (const auto& row : rows)
        EXPECT_EQ(qbx::tool::EndsAtOnce(first, first + row.afterNs), row.endsAtOnce) << row.afterNs;
}

#ifndef _WIN32
// A process-directed stop signal must not land on a driver's thread, which may
// sit in a wait where no handler runs: threads started once the stop handling
// is installed keep SIGINT and SIGTERM blocked.
TEST(QbxStopSignals, ThreadsStartedLaterDoNotTakeStopSignals) {
    // This must come before the thread is started, because a new thread inherits the signal mask
    // of its creator at that moment. The handlers are installed in the test process itself, not in
    // a child.
    qbx::tool::InstallStopHandlers();
    sigset_t seen;
    sigemptyset(&seen);
    // With a null set pthread_sigmask changes nothing and just reports the current mask, so the
    // first argument does not matter. The join makes seen complete before it is read.
    std::thread([&seen] { pthread_sigmask(SIG_BLOCK, nullptr, &seen); }).join();
    EXPECT_EQ(sigismember(&seen, SIGINT), 1);
    EXPECT_EQ(sigismember(&seen, SIGTERM), 1);
}
#endif

// `timeout` sends SIGTERM to the process and to its group, so two arrive at
// once: the monitor still ends cleanly, with its summary.
TEST(QbxStopSignals, ASecondSignalAtOnceStillEndsCleanly) {
    const int pairs[][2] = {{SIGTERM, SIGTERM}, {SIGINT, SIGTERM}, {SIGINT, SIGINT}};
    for (const auto& pair : pairs) {
        // No --duration is given, so the signals are what ends this monitor.
        ToolProcess process({"monitor", "demo1", "--flags", "0x01"}, kRegistry);
        ASSERT_TRUE(process.Started());
        auto deadline = ToolProcess::Clock::now() + std::chrono::seconds(30);
        // Waiting for a received frame shows that the monitor is running before it is signalled. A
        // signal during startup could meet the default action, which ends the process without a
        // summary.
        ASSERT_TRUE(process.WaitForOutput("StdRx    256 2 11 22 \n", deadline));
        process.Signal(pair[0]);
        process.Signal(pair[1]);
        ToolResult result = process.Finish(deadline);
        ASSERT_FALSE(result.timedOut);
        // False if a signal killed the child, which is how a second signal taken as a demand to
        // end at once could show.
        ASSERT_TRUE(result.exited) << "ended by a signal: " << pair[0] << ", " << pair[1];
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_NE(result.err.find("error reports: "), std::string::npos) << result.err;
    }
}

}  // namespace

namespace {

// The kind follows the library's choice, also for a name with two markers.
TEST(QbxDeviceKinds, FollowTheLibrarysChoice) {
    // The row demo_dpm0 holds two markers and must come out as dpm, so the position in the name
    // does not decide. A name without a marker and the empty name have no kind.
    const struct {
        const char* name;
        const char* marker;   // null: no kind
        bool built;
    } rows[] = {
        {"demo0", "demo", true},       {"mpcan_00", "mpcan_", true}, {"vikobox0", "vikobox", true},
        {"dpm0:1:2", "dpm", true},     {"fcan3", "fcan", true},      {"demo_dpm0", "dpm", true},
        {"nosuch", nullptr, false},    {"", nullptr, false},
    };
    for (const auto& row : rows) {
        const qbx::tool::DeviceKind* kind = qbx::tool::FindDeviceKind(row.name);
        if (!row.marker) {
            EXPECT_EQ(kind, nullptr) << row.name;
            // Leaves the row here, since the checks below read through kind, which is null for
            // these names.
            continue;
        }
        ASSERT_NE(kind, nullptr) << row.name;
        EXPECT_STREQ(kind->marker, row.marker) << row.name;
        EXPECT_EQ(kind->driverBuilt, row.built) << row.name;
    }
    // A null name is a valid argument and gives no kind, like the empty one. It stands outside the
    // table because the rows print their name when a check fails.
    EXPECT_EQ(qbx::tool::FindDeviceKind(nullptr), nullptr);
}

}  // namespace
