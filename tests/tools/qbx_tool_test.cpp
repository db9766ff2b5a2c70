// The qbx program run as a process on the test configuration: list, monitor,
// send, help and version, usage errors and failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/qbx_tool.h"

namespace {

using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolProcess;
using qbx::test::ToolResult;
using Args = std::vector<std::string>;

// The one configuration that the runs in these tests share: RunTool and ToolProcess hand it to the
// child in QBX_REGISTRY. The expected frames, identifiers and counts below depend on what it
// defines for demo0 and demo1, so a change to the file has to be matched here. QBX_TEST_DATA_DIR
// must expand to a string literal, because it is joined to the path by literal concatenation.
const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

// demo0 plays three once frames and nothing cyclic; with --flags 0x01 the
// lines hold the direction, identifier, length and data only.
const char* const kDemo0Lines[] = {
    "StdRx    291 3 01 02 FF ",
    "ExtRx    305441741 2 11 22 ",
    "StdRx    1792 0 ",
};
// Follows from kDemo0Lines: the standard frames 291 and 1792 carry 3 + 0 = 3 bytes, the extended
// frame carries 2. The text is compared as a whole, so changing a frame above means changing these
// totals too.
const char kDemo0Summary[] =
    "received: 2 standard frames (3 bytes), 1 extended frames (2 bytes); "
    "sent: 0 standard frames (0 bytes), 0 extended frames (0 bytes)";
// The trailing space belongs to the printed line. Lines are compared in full, so without it the
// count would be 0.
const char kDemo1Once[] = "StdRx    512 1 AA ";
const char kDemo1Cyclic[] = "StdRx    256 2 11 22 ";

// Counts whole lines that are equal to `line`, not lines that contain it; the caller must give
// each space, also the last one.
size_t CountLines(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Looks for `part` anywhere and is case-sensitive. It does not respect line ends, so use
// CountLines where a complete line matters.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Checks for a timeout and for a normal exit before the code is compared, and prints the captured
// output on failure. The ASSERT macros return from this helper only: the calling test goes on
// after a failure here. Tests that index into lines therefore assert the number of lines
// themselves.
void ExpectExit(const ToolResult& result, int code) {
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, code) << "stdout:\n" << result.out << "stderr:\n" << result.err;
}

TEST(QbxList, ShowsTheThreeSimulatedDevices) {
    ToolResult result = RunTool({"list"}, kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    // Each device must be listed exactly once as a complete line. Further lines in the listing
    // would not fail the test.
    for (const char* line : {"demo0        Demo device", "demo1        Demo device",
                             "demo2        Demo device"})
        EXPECT_EQ(CountLines(lines, line), 1u) << result.out;
}

TEST(QbxList, NoDemoLeavesThemOut) {
    ToolResult result = RunTool({"list", "--no-demo"}, kRegistry);
    ExpectExit(result, 0);
    // The search is for the lower-case device names; the description "Demo device" alone would not
    // match it.
    EXPECT_FALSE(Contains(result.out, "demo")) << result.out;
}

// The bus options reach Setup and BusOn without changing what is shown.
TEST(QbxMonitor, PrintsOnceFramesAndTheExactSummary) {
    // The empty row is the plain run that the others must equal. The rest cover both spellings of
    // an option, "--bitrate=125k" and "--bitrate" "1M", and --echo, which must add no line because
    // nothing is sent. The runs follow one another, each with a duration of 1.5 s, so a new row
    // lengthens the test by about that much.
    const Args busOptions[] = {{}, {"--macro", "0x1C00"}, {"--btr", "03:1C"}, {"--bitrate=125k"}, {"--bitrate", "1M"}, {"--echo"}};
    for (const Args& extra : busOptions) {
        Args args{"monitor", "demo0", "--duration", "1.5", "--flags", "0x01"};
        args.insert(args.end(), extra.begin(), extra.end());
        ToolResult result = RunTool(args, kRegistry);
        ExpectExit(result, 0);
        // Comparing the whole vector also checks the order of the frames and that no other line
        // reaches standard output.
        std::vector<std::string> expected(std::begin(kDemo0Lines), std::end(kDemo0Lines));
        EXPECT_EQ(SplitLines(result.out), expected) << (extra.empty() ? "" : extra[0]);
        // The summary goes to standard error, so that standard output can be piped.
        std::vector<std::string> summary = SplitLines(result.err);
        // Has to be an ASSERT, since the three entries are indexed right after it.
        ASSERT_EQ(summary.size(), 3u) << result.err;
        EXPECT_EQ(summary[0], kDemo0Summary);
        EXPECT_EQ(summary[1], "error reports: 0");
        // The first 15 characters are exactly "3 frames in 1.5". The rest of the line holds
        // measured values, so only its fixed wording is looked for.
        EXPECT_EQ(summary[2].substr(0, 15), "3 frames in 1.5") << summary[2];
        EXPECT_TRUE(Contains(summary[2], " frames/s, bus load ")) << summary[2];
    }
}

// A quota of 1 lets exactly one simulated bus error through: a line with the
// transmit error count 0 and the quota 1, and a count of 1 in the summary.
// The text form puts "-" where the library's line has its "{}" placeholders.
TEST(QbxMonitor, QuotaLetsSimulatedBusErrorsThrough) {
    // Start and end of the expected line; the two fields between them are checked for their width
    // only, as their values are not fixed here.
    const std::string errorStart = "ErrBus    - 4 0x";
    const std::string errorEnd = " 0x00 0x00 0x01";
    // No --duration is given, so the monitor keeps running until the signal below.
    ToolProcess process({"monitor", "demo1", "--quota", "1", "--flags", "0x01"}, kRegistry);
    ASSERT_TRUE(process.Started());
    // One point in time limits both waits and Finish together; the 30 seconds do not start again
    // with each call.
    auto deadline = ToolProcess::Clock::now() + std::chrono::seconds(30);
    // Both the error line and a cyclic frame must have been printed before the signal goes out.
    // Signalling earlier could end the monitor before it has shown them. The "\n" in the second
    // wait makes sure that the line is complete.
    ASSERT_TRUE(process.WaitForOutput(errorStart, deadline));
    ASSERT_TRUE(process.WaitForOutput(std::string(kDemo1Cyclic) + "\n", deadline));
    process.Signal(SIGINT);
    ToolResult result = process.Finish(deadline);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    size_t errorLines = 0;
    for (const std::string& line : lines) {
        // Skips the ordinary frame lines. compare() cuts the range to the line's length, so a line
        // shorter than errorStart is just unequal.
        if (line.compare(0, errorStart.size(), errorStart) != 0) continue;
        ++errorLines;
        // The start has 16 characters and ends in "0x"; 2 hex digits complete that field, 5 more
        // are one field such as " 0x1F", and the end has 15: 16 + 2 + 5 + 15 = 38.
        ASSERT_EQ(line.size(), errorStart.size() + 2 + 5 + errorEnd.size()) << line;
        EXPECT_EQ(line.substr(line.size() - errorEnd.size()), errorEnd) << line;
    }
    // The error must appear once on standard output and be counted once in the summary on standard
    // error, so that both ways of reporting it agree.
    EXPECT_EQ(errorLines, 1u) << result.out;
    EXPECT_EQ(CountLines(SplitLines(result.err), "error reports: 1"), 1u) << result.err;
}

TEST(QbxMonitor, ColumnsAndFormatSelectTheLine) {
    // The chosen columns stand between the identifier and the length, which are printed although
    // the option does not name them. With "dec" the data bytes become three-digit decimals: FF is
    // 255, 11 is 017 and 22 is 034.
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1", "--columns", "dir,rtr,ext",
                                 "--format", "dec"},
                                kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    EXPECT_EQ(CountLines(lines, "StdRx    291 0 0 3 001 002 255 "), 1u) << result.out;
    EXPECT_EQ(CountLines(lines, "ExtRx    305441741 0 1 2 017 034 "), 1u) << result.out;
    // The remote frame 0x700 (1792) has rtr 1, ext 0 and length 0, so no data follows.
    EXPECT_EQ(CountLines(lines, "StdRx    1792 1 0 0 "), 1u) << result.out;
}

// The text form's default time column has the date: the time alone restarts
// every minute.
TEST(QbxMonitor, TextDefaultColumnsShowTheDateAndTime) {
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1", "--output", "text"}, kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_GE(lines.size(), 3u) << result.out;
    // "StdRx " then "%02i.%02i.%04i %02i:%02i:%02i:%03i:%03i " then the separator and "291 0 0 3 01 02 FF ".
    const std::string& first = lines[0];
    // The parts are "StdRx " (6), the date and time with its space (28), the separator (3) and
    // "291 0 0 3 01 02 FF " (19), 56 characters in all. The fixed positions checked below rely on
    // this length.
    ASSERT_EQ(first.size(), 6u + 28u + 3u + 19u) << first;
    EXPECT_EQ(first.substr(0, 6), "StdRx ");
    // The clock's digits change with each run, so only the punctuation is checked. The date starts
    // at 6, which puts its dots at 6 + 2 = 8 and 6 + 5 = 11.
    for (size_t at : {8u, 11u}) EXPECT_EQ(first[at], '.') << first;
    // The time starts at 17 after the 10-character date and a space. Its colons follow at 19, 22
    // and 25, and the last one at 29 because the milliseconds have three digits.
    for (size_t at : {19u, 22u, 25u, 29u}) EXPECT_EQ(first[at], ':') << first;
    // 34 is 6 + 28, the end of the date and time; the remaining 22 characters are the separator
    // and the frame.
    EXPECT_EQ(first.substr(34), "   291 0 0 3 01 02 FF ");
}

TEST(QbxMonitor, TheDefaultFormIsCandumps) {
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1"}, kRegistry);
    ExpectExit(result, 0);
    // The same three frames as kDemo0Lines with hexadecimal identifiers: 291 is 123, 305441741 is
    // 1234ABCD and 1792 is 700. The frame without data turns out to be a remote request, which the
    // short text form does not show.
    EXPECT_EQ(SplitLines(result.out), (std::vector<std::string>{"  demo0  123   [3]  01 02 FF",
                                                                "  demo0  1234ABCD   [2]  11 22",
                                                                "  demo0  700   [0]  remote request"}));
}

TEST(QbxMonitor, PlaysCyclicFrames) {
    // "1" selects the same columns as the "0x01" used elsewhere, so the option takes decimal and
    // hexadecimal numbers.
    ToolResult result = RunTool({"monitor", "demo1", "--duration", "1.5", "--flags", "1"}, kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    EXPECT_EQ(CountLines(lines, kDemo1Once), 1u) << result.out;
    // At one frame every 30 ms about 50 fit into 1.5 s. The low bound only proves repetition and
    // leaves room for a slow machine.
    EXPECT_GE(CountLines(lines, kDemo1Cyclic), 2u) << result.out;
    EXPECT_FALSE(Contains(result.out, "received: ")) << result.out;
    EXPECT_TRUE(Contains(result.err, "received: ")) << result.err;
}

// A range under the default mask 1 drops its identifiers, both bounds
// included; under mask 0 only they pass; the candump forms pass what they
// match. The tool filters the once frames too, which the simulated device's
// own rules let through. The rows run at once, each qbx for a second.
TEST(QbxMonitor, FiltersApplyToEveryFrame) {
    // Bare bounds are hexadecimal: "0FF-100" includes 0x100 at its upper end. ID:MASK passes an
    // identifier whose masked bits equal ID's, ID~MASK one whose masked bits differ. In
    // "j,000~700,200~7FF" the j requires both filters to match: 0x100 passes both, while 0x200
    // passes the first and fails the second; without the j one match would do. "0~0" compares no
    // bits, so nothing can differ and nothing passes. --filter-ext leaves both frames alone
    // because they are standard ones.
    const struct {
        Args extra;
        bool cyclicShown;   // 0x100, every 30 ms
        bool onceShown;     // 0x200
    } rows[] = {
        {{"--filter", "0x100-0x101"}, false, true},
        {{"--filter", "0x100-0x101", "--default-mask", "0"}, true, false},
        {{"--filter=0x300-0x400", "--default-mask=0"}, false, false},
        {{"--filter-ext", "0x100-0x101"}, true, true},
        {{"--filter", "0FF-100", "--default-mask", "0"}, true, false},
        {{"--filter", "100-100", "--default-mask", "0"}, true, false},
        {{"--filter", "200-200"}, true, false},
        {{"--filter", "100:7FF"}, true, false},
        {{"--filter", "100:C00007FF,200:7FF"}, true, true},
        {{"--filter", "j,000~700,200~7FF"}, true, false},
        {{"--filter", "0~0"}, false, false},
    };
    // Holds the processes in the order of `rows`, so that index i below finds both the process and
    // its expectation.
    std::vector<std::unique_ptr<ToolProcess>> processes;
    for (const auto& row : rows) {
        Args args{"monitor", "demo1", "--duration", "1", "--flags", "0x01"};
        args.insert(args.end(), row.extra.begin(), row.extra.end());
        processes.push_back(std::make_unique<ToolProcess>(args, kRegistry));
        ASSERT_TRUE(processes.back()->Started());
    }
    // Set once all processes have been started and shared by them, so the 60 seconds limit the
    // whole loop and not each process.
    const auto deadline = ToolProcess::Clock::now() + std::chrono::seconds(60);
    for (size_t i = 0; i < processes.size(); ++i) {
        ToolResult result = processes[i]->Finish(deadline);
        ExpectExit(result, 0);
        std::vector<std::string> lines = SplitLines(result.out);
        std::string name;
        // Joins the row's options into a label, which tells the rows apart in a failure message.
        for (const std::string& arg : rows[i].extra) name += arg + " ";
        // The once frame has an exact count. The number of cyclic frames depends on timing, so
        // only whether there are some is compared.
        EXPECT_EQ(CountLines(lines, kDemo1Once), rows[i].onceShown ? 1u : 0u) << name << "\n" << result.out;
        EXPECT_EQ(CountLines(lines, kDemo1Cyclic) > 0, rows[i].cyclicShown) << name << "\n" << result.out;
        // The two known lines must account for the entire output. For the rows that block both
        // frames this means that standard output is empty.
        EXPECT_EQ(lines.size(), CountLines(lines, kDemo1Once) + CountLines(lines, kDemo1Cyclic)) << result.out;
    }
}

// The parameter is the number of the signal to send.
class QbxStopSignal : public ::testing::TestWithParam<int> {};

TEST_P(QbxStopSignal, EndsTheMonitorCleanly) {
    ToolProcess process({"monitor", "demo1", "--flags", "0x01"}, kRegistry);
    ASSERT_TRUE(process.Started());
    auto deadline = ToolProcess::Clock::now() + std::chrono::seconds(30);
    // A printed cyclic frame proves that the monitor is at work before the signal is sent;
    // otherwise the test could hit the program while it is still starting.
    ASSERT_TRUE(process.WaitForOutput(std::string(kDemo1Cyclic) + "\n", deadline));
    process.Signal(GetParam());
    ToolResult result = process.Finish(deadline);
    // Code 0 and the complete three-line summary show that qbx ended its run by itself instead of
    // being killed by the signal.
    ExpectExit(result, 0);
    std::vector<std::string> summary = SplitLines(result.err);
    ASSERT_EQ(summary.size(), 3u) << result.err;
    EXPECT_TRUE(Contains(summary[0], "received: ")) << result.err;
    EXPECT_EQ(summary[1], "error reports: 0");
}

// Makes one test for each signal; both must lead to the same orderly end.
INSTANTIATE_TEST_SUITE_P(Signals, QbxStopSignal, ::testing::Values(SIGINT, SIGTERM));

TEST(QbxSend, EchoPrintsTheSentFrame) {
    ToolResult result = RunTool({"send", "demo0", "123#DEADBEEF", "--echo", "--flags", "0x01"}, kRegistry);
    ExpectExit(result, 0);
    // Identifier 123 is hexadecimal and shows as decimal 291. The direction "Tx" marks the line as
    // the echo of a sent frame.
    EXPECT_EQ(result.out, "StdTx    291 4 DE AD BE EF \n");
}

// The simulated device carries classic frames only: an FD frame is refused by
// the library (-16) after a word on why, a classic one beside it still goes.
TEST(QbxSend, FdFramesOnAClassicDeviceAreRefusedWithMinus16) {
    ToolResult result = RunTool({"send", "demo0", "123##1AABBCC", "124#11", "--echo", "--flags", "0x01"}, kRegistry);
    // One refused frame is enough for exit code 1, even though the other one was sent. Only the
    // sent frame, 0x124 = 292, is echoed.
    ExpectExit(result, 1);
    EXPECT_EQ(result.out, "StdTx    292 1 11 \n");
    EXPECT_EQ(SplitLines(result.err),
              (std::vector<std::string>{"qbx: demo0 carries classic CAN frames only: its CAN FD frames ('##') are refused",
                                        "qbx: Send failed: -16 QBX_E_INVALID_VALUE (invalid value: wait-object kind, "
                                        "bit rate without macro, frame format or USB device name)",
                                        "sent 1 frames, 1 refused"}));
}

TEST(QbxSend, BadFdFramesAreUsageErrors) {
    // The digit after "##" holds the flags, the rest is data. The first frame has flags 1 and 9
    // data bytes, and CAN FD has no length between 8 and 12. The second lacks the flags digit, and
    // the third has 9 in its place.
    for (const char* frame : {"123##1112233445566778899", "123##", "123##9AA"}) {
        ToolResult result = RunTool({"send", "demo0", frame}, kRegistry);
        // Text that is no valid frame gives code 2, unlike a well-formed FD frame that the device
        // refuses, which gives 1.
        ExpectExit(result, 2);
        EXPECT_NE(result.err.find("bad frame"), std::string::npos) << frame << ": " << result.err;
    }
}

// A macro off the standard rates is used, with what it gives said first.
TEST(QbxSend, ANonStandardMacroIsNotedAndUsed) {
    // Two spellings of one value: the macro's low byte is BTR0 (02) and its high byte BTR1 (1C),
    // while --btr names BTR0 first. BTR0 02 divides by 3, and BTR1 1C gives 1 + 13 + 2 = 16 quanta
    // per bit. From an 8 MHz clock that is 8000 / (3 * 16) = 166.667 kbit/s, sampled after 14 of
    // 16 quanta, 87.5 %.
    for (const char* option : {"--macro=0x1C02", "--btr=02:1C"}) {
        ToolResult result = RunTool({"send", "demo0", "123#11", option}, kRegistry);
        ExpectExit(result, 0);
        EXPECT_EQ(SplitLines(result.err),
                  (std::vector<std::string>{"qbx: the macro 0x1C02 (BTR0 02, BTR1 1C) gives 166.667 kbit/s, "
                                            "sample point 87.5 %, not a standard rate",
                                            "sent 1 frames, 0 refused"}))
            << option;
    }
}

// Echo lines take the monitor's forms: candump's by default.
TEST(QbxSend, EchoLinesTakeTheScreenForms) {
    // `line` is only the beginning of the expected line, because the JSON and the default text
    // form go on with a time that differs between runs. The last row shows that --format alone,
    // without --output, already switches from the candump form to the text form.
    const struct {
        Args options;
        const char* line;
    } rows[] = {
        {{}, "  demo0  123   [4]  DE AD BE EF"},
        {{"--output", "json"}, "{\"time\":"},
        {{"--time", "z"}, " (000.000000)  demo0  123   [4]  DE AD BE EF"},
        {{"--output", "text", "--columns", "dir"}, "StdTx    291 4 DE AD BE EF "},
        {{"--format", "dec"}, "StdTx "},
    };
    for (const auto& row : rows) {
        Args args{"send", "demo0", "123#DEADBEEF", "--echo"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        ToolResult result = RunTool(args, kRegistry);
        ExpectExit(result, 0);
        std::vector<std::string> lines = SplitLines(result.out);
        ASSERT_EQ(lines.size(), 1u) << result.out;
        // rfind with position 0 can match at the start only, which makes this a prefix test.
        EXPECT_EQ(lines[0].rfind(row.line, 0), 0u) << lines[0];
    }
}

TEST(QbxSend, EchoWithTheTextFormsDefaultColumns) {
    ToolResult result = RunTool({"send", "demo0", "123#DEADBEEF", "--echo", "--output", "text"}, kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 1u) << result.out;
    EXPECT_EQ(lines[0].substr(0, 6), "StdTx ");
    // The time stands between the direction and this part, so it is searched for rather than
    // compared at a position. The two zeros are rtr and ext, the 4 is the length.
    EXPECT_TRUE(Contains(lines[0], "   291 0 0 4 DE AD BE EF ")) << lines[0];
}

TEST(QbxSend, RepeatsAllFramesInOrder) {
    ToolResult result = RunTool({"send", "demo0", "123#11", "1234ABCD#R2", "7FF#", "--count", "3",
                                 "--interval", "5", "--echo", "--columns", "dir,rtr,ext"},
                                kRegistry);
    ExpectExit(result, 0);
    // One pass over the frames. "1234ABCD#R2" is a remote request of length 2 and is shown with
    // two zero bytes; "7FF#" has no data and length 0.
    std::vector<std::string> round = {"StdTx    291 0 0 1 11 ", "ExtTx    305441741 1 1 2 00 00 ",
                                      "StdTx    2047 0 0 0 "};
    std::vector<std::string> expected;
    // --count repeats the whole list and not each frame in turn: the nine lines are A B C, A B C,
    // A B C.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), round.begin(), round.end());
    EXPECT_EQ(SplitLines(result.out), expected);
}

TEST(QbxSend, WithoutEchoPrintsOnlyTheSummary) {
    ToolResult result = RunTool({"send", "demo0", "123#DEADBEEF", "123#r", "--count", "2"}, kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(result.out, "");
    // Two frames sent twice make 4. "123#r" shows that the lower-case mark for a remote request is
    // accepted as well.
    EXPECT_EQ(result.err, "sent 4 frames, 0 refused\n");
}

// A FullCAN board only sends: the monitor says so before it opens anything.
TEST(QbxMonitor, AFullCanNameSaysTheDeviceOnlySends) {
    ToolResult result = RunTool({"monitor", "fcan_0", "--duration", "0.1"}, kRegistry);
    // Code 1 and not 2: the command line is well formed, it is the device that cannot do what is
    // asked.
    ExpectExit(result, 1);
    EXPECT_TRUE(Contains(result.err, "qbx: fcan_0 is a FullCAN board: the device only sends"))
        << result.err;
    // The message must also name the command that does work with this device.
    EXPECT_TRUE(Contains(result.err, "qbx send fcan_0 FRAME")) << result.err;
    EXPECT_EQ(result.out, "");
}

// A name that chooses no driver: the first operation answers -6.
TEST(QbxFailure, UnknownDeviceFailsInSetup) {
    // Both commands have to report the same failure, with exit code 1. An unknown name given as
    // DEVICE is thus no usage error, whereas in replay's --map it is one (see kUsageRows).
    for (Args args : {Args{"monitor", "nosuchdevice", "--duration", "0.1"},
                      Args{"send", "nosuchdevice", "123#11"}}) {
        ToolResult result = RunTool(args, kRegistry);
        ExpectExit(result, 1);
        EXPECT_TRUE(Contains(result.err, "qbx: Setup failed: -6 QBX_E_NOT_OPEN (")) << result.err;
        EXPECT_EQ(result.err.back(), '\n');
        EXPECT_EQ(result.out, "");
    }
}

// One wrong command line and the beginning of the reason that qbx must print after "qbx: ".
// `message` may stop anywhere in the text, which is why some rows end inside an open parenthesis.
struct UsageRow {
    Args args;
    const char* message;
};

// Many rows sit just beyond a limit: 1001 is read as kbit/s and exceeds 1000, 0x801 lies above the
// highest standard identifier 0x7FF, and 256 is one more than a byte holds. The macro 0x001C has
// its bytes swapped: BTR1 is 00, which leaves 1 + 1 + 1 = 3 time quanta. When a message changes in
// qbx, the text up to the point where the row stops has to follow.
const UsageRow kUsageRows[] = {
    {{}, "missing COMMAND"},
    {{"bogus"}, "unknown command 'bogus'"},
    {{"help", "bogus"}, "unknown command 'bogus'"},
    {{"--version", "x"}, "unexpected argument 'x'"},
    {{"list", "extra"}, "unexpected argument 'extra'"},
    {{"list", "--all"}, "unknown option '--all'"},
    {{"monitor"}, "missing DEVICE"},
    {{"monitor", "demo0", "demo1", "demo0"}, "device 'demo0' is given twice (a device is opened once)"},
    {{"monitor", "demo0", "demo1", "--log", "run.pcap"}, "a pcap log cannot tell several devices apart"},
    {{"monitor", "demo0", "--bogus"}, "unknown option '--bogus'"},
    {{"monitor", "demo0", "--bitrate"}, "option --bitrate needs a value"},
    {{"monitor", "demo0", "--bitrate", "0"}, "bad value '0' for --bitrate (0 bit/s is outside 1 to 1000 kbit/s"},
    {{"monitor", "demo0", "--bitrate", "1001"}, "bad value '1001' for --bitrate (1001000 bit/s is outside 1 to 1000 kbit/s"},
    {{"monitor", "demo0", "--bitrate", "500kbit"}, "bad value '500kbit' for --bitrate (not a bit rate (e.g. 500, 500k"},
    {{"monitor", "demo0", "--macro", "0x10000"}, "bad value '0x10000' for --macro (a number from 1 to 0xFFFF, BTR0 in the low byte"},
    {{"monitor", "demo0", "--macro", "0"}, "bad value '0' for --macro (0 means no bit timing)"},
    {{"monitor", "demo0", "--macro", "0x001C"}, "bad value '0x001C' for --macro (BTR1 00 gives a bit of 3 time quanta, CAN needs 8 to 25; the macro's low byte is BTR0: for BTR0 00, BTR1 1C give --macro 0x1C00 or --btr 00:1C)"},
    {{"send", "demo0", "123#11", "--btr", "1C:00"}, "bad value '1C:00' for --btr (BTR1 00 gives a bit of 3 time quanta"},
    {{"send", "demo0", "123#11", "--btr", "001C"}, "bad value '001C' for --btr (not BTR0:BTR1"},
    {{"monitor", "demo0", "--bitrate", "500", "--macro", "0x1C00"}, "give either --bitrate or --macro"},
    {{"monitor", "demo0", "--macro", "0x1C00", "--btr", "00:1C"}, "give either --bitrate or --macro (or --btr), once"},
    {{"monitor", "demo0", "--format", "oct"}, "bad value 'oct' for --format"},
    {{"monitor", "demo0", "--columns", "dir,foo"}, "bad value 'dir,foo' for --columns"},
    {{"monitor", "demo0", "--flags", "0x10000"}, "bad value '0x10000' for --flags"},
    {{"monitor", "demo0", "--columns", "dir", "--flags", "1"}, "give either --columns or --flags"},
    {{"monitor", "demo0", "--duration", "0"}, "bad value '0' for --duration"},
    {{"monitor", "demo0", "--duration", "-1"}, "bad value '-1' for --duration"},
    {{"monitor", "demo0", "--filter", "0x200-0x100"}, "bad range '0x200-0x100' for --filter"},
    {{"monitor", "demo0", "--filter", "0-0x801"}, "bad range '0-0x801' for --filter"},
    {{"monitor", "demo0", "--filter-ext", "5"}, "bad range '5' for --filter-ext"},
    {{"monitor", "demo0", "--default-mask", "2"}, "bad value '2' for --default-mask"},
    {{"monitor", "demo0", "--quota", "256"}, "bad value '256' for --quota"},
    {{"monitor", "demo0", "--latency-budget", "100001"}, "bad value '100001' for --latency-budget"},
    {{"monitor", "demo0", "--output", "xml"}, "bad value 'xml' for --output (text, candump, json)"},
    {{"monitor", "demo0", "--output"}, "option --output needs a value"},
    {{"monitor", "demo0", "--output", "candump", "--time", "q"}, "bad value 'q' for --time"},
    {{"monitor", "demo0", "--output", "text", "--time", "a"}, "--time applies to --output candump"},
    {{"monitor", "demo0", "--columns", "dir", "--time", "a"}, "--time applies to --output candump"},
    {{"send", "demo0", "123#11", "--output", "json", "--flags", "1"}, "--columns and --flags apply to --output text"},
    {{"replay", "run.log", "demo0", "--output", "xml"}, "bad value 'xml' for --output (text, candump, json)"},
    {{"monitor", "demo0", "--output", "json", "--columns", "dir"}, "--columns and --flags apply to --output text"},
    {{"monitor", "demo0", "--log", "run.txt"}, "cannot tell the log format of 'run.txt'"},
    {{"monitor", "demo0", "--log="}, "option --log needs a file name"},
    {{"monitor", "demo0", "--log-format", "pcap"}, "--log-format needs --log FILE"},
    {{"monitor", "demo0", "--log", "x.log", "--log-format", "asc"}, "bad value 'asc' for --log-format (candump, pcap)"},
    {{"monitor", "demo0", "--filter", "100"}, "bad filter '100' for --filter (forms: LOWER-UPPER, ID:MASK, ID~MASK, #ERRMASK, j)"},
    {{"monitor", "demo0", "--filter", "123:7FF,#FG"}, "bad error mask '#FG' for --filter"},
    {{"monitor", "demo0", "--filter", "0x100-0x1FG"}, "bad range '0x100-0x1FG' for --filter (LOWER-UPPER in hex"},
    {{"send"}, "missing DEVICE"},
    {{"send", "demo0"}, "missing FRAME"},
    {{"send", "demo0", "12#11"}, "bad frame '12#11': the identifier must have 3 hex digits"},
    {{"send", "demo0", "123#11", "800#"}, "bad frame '800#'"},
    {{"send", "demo0", "123#11", "--count", "x"}, "bad value 'x' for --count"},
    {{"send", "demo0", "123#11", "--interval"}, "option --interval needs a value"},
    {{"replay"}, "missing FILE"},
    {{"replay", "run.log"}, "missing DEVICE"},
    {{"replay", "run.log", "demo0", "demo1"}, "unexpected argument 'demo1'"},
    {{"replay", "run.log", "demo0", "--speed", "0"}, "bad value '0' for --speed (a factor above 0"},
    {{"replay", "run.log", "demo0", "--speed", "fast"}, "bad value 'fast' for --speed"},
    {{"replay", "run.log", "demo0", "--loop", "-1"}, "bad value '-1' for --loop"},
    {{"replay", "run.log", "demo0", "--interface="}, "option --interface needs a name"},
    {{"replay", "run.log", "demo0", "--bogus"}, "unknown option '--bogus'"},
    {{"replay", "run.log", "--map"}, "option --map needs a value"},
    {{"replay", "run.log", "--map", "can0"}, "bad value 'can0' for --map (INTERFACE=DEVICE: the log's interface"},
    {{"replay", "run.log", "--map", "=demo0"}, "bad value '=demo0' for --map (INTERFACE=DEVICE"},
    {{"replay", "run.log", "--map", "can0="}, "bad value 'can0=' for --map (INTERFACE=DEVICE"},
    {{"replay", "run.log", "--map", "can 0=demo0"}, "bad value 'can 0=demo0' for --map ('can 0' is no interface name"},
    {{"replay", "run.log", "--map", "can0=nosuchdevice"}, "unknown device 'nosuchdevice' in --map can0=nosuchdevice"},
    {{"replay", "run.log", "--map", "can0=demo0", "--map", "can0=demo1"},
     "interface 'can0' is mapped twice (--map can0=demo0 and --map can0=demo1)"},
    {{"replay", "run.log", "demo0", "--map", "can0=demo1"}, "give either DEVICE or --map INTERFACE=DEVICE"},
    {{"replay", "run.log", "--map", "can0=demo0", "--interface", "can0"}, "give either --interface or --map"},
};

// GoogleTest finds this function through the namespace of UsageRow, so it must stay in the same
// one. It makes a failing row show as its command line, e.g. "qbx monitor demo0 --bogus", instead
// of as raw bytes.
void PrintTo(const UsageRow& row, std::ostream* out) {
    *out << "qbx";
    for (const std::string& arg : row.args) *out << ' ' << arg;
}

// Makes each row a test of its own, so one wrong message does not hide the rows after it.
class QbxUsage : public ::testing::TestWithParam<UsageRow> {};

// The reason, then one line that points at the help (not the whole help).
TEST_P(QbxUsage, PrintsTheReasonAndAPointerToTheHelpAndExitsWith2) {
    const UsageRow& row = GetParam();
    ToolResult result = RunTool(row.args, kRegistry);
    ExpectExit(result, 2);
    std::vector<std::string> lines = SplitLines(result.err);
    ASSERT_EQ(lines.size(), 2u) << result.err;
    // 5 is the length of "qbx: ". The line is cut to the length of the expected text, so whatever
    // follows the row's message is not checked.
    EXPECT_EQ(lines[0].substr(0, 5 + std::strlen(row.message)), std::string("qbx: ") + row.message) << result.err;
    const std::vector<std::string> commands{"list", "monitor", "send", "replay", "config"};
    // The test for empty arguments must come first, as the first row has no args[0]. Only the
    // first argument decides: "help bogus" starts with "help", which is not in the list, and so
    // gets the general pointer.
    const bool known = !row.args.empty() && std::count(commands.begin(), commands.end(), row.args[0]) > 0;
    // A known command is pointed to its own help, e.g. "Try 'qbx help send' for the options."; the
    // other cases are pointed to the list of commands.
    EXPECT_EQ(lines[1], known ? "Try 'qbx help " + row.args[0] + "' for the options."
                              : std::string("Try 'qbx help' for the commands."));
    EXPECT_EQ(result.out, "");
}

// The tests are numbered by their position in the table, so a row added in the middle shifts the
// numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Rows, QbxUsage, ::testing::ValuesIn(kUsageRows));

TEST(QbxHelp, ShowsTheUsageOnStdout) {
    // Covers the ways to ask for help: "help" with or without a command, and --help or -h after
    // one. `part` is a piece that only has to occur somewhere in the text, so the help can be
    // reworded around it.
    const struct {
        Args args;
        const char* part;
    } rows[] = {
        {{"help"}, "usage: qbx COMMAND"},
        {{"--help"}, "usage: qbx COMMAND"},
        {{"help", "send"}, "123#DEADBEEF"},
        {{"send", "--help"}, "usage: qbx send DEVICE FRAME..."},
        {{"monitor", "-h"}, "usage: qbx monitor DEVICE"},
        {{"help", "list"}, "--no-demo"},
        {{"help", "config"}, "usage: qbx config check FILE..."},
        {{"help", "replay"}, "usage: qbx replay FILE DEVICE"},
        {{"replay", "--help"}, "--no-timing"},
    };
    for (const auto& row : rows) {
        ToolResult result = RunTool(row.args, kRegistry);
        ExpectExit(result, 0);
        EXPECT_TRUE(Contains(result.out, row.part)) << result.out;
        // Help that was asked for goes to standard output with code 0 and leaves standard error
        // empty, the reverse of the usage errors above.
        EXPECT_EQ(result.err, "");
    }
}

TEST(QbxVersion, PrintsTheLibraryVersionText) {
    ToolResult result = RunTool({"--version"}, kRegistry);
    ExpectExit(result, 0);
    // The full text is fixed here, number included, so a new library version requires a change in
    // this line.
    EXPECT_EQ(result.out, "Zelmor CAN framework: 1.3.905\n");
}

}  // namespace
