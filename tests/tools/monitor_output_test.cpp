// The monitor's output forms and its log files: the renderers as tables, then
// qbx itself on the test configuration.
#include <gtest/gtest.h>

#include "support/environment.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_views.h"
#include "monitor_recorder.h"
#include "log/candump_log.h"
#include "log/pcap_writer.h"
#include "monitor_recorder.h"
#include "tools/qbx_tool.h"

namespace {

using qbx::log::LogFrame;
using qbx::log::LogTime;
using qbx::test::RunTool;
using qbx::test::SplitLines;
using qbx::test::ToolProcess;
using qbx::test::ToolResult;
using qbx::tool::CandumpTime;
using Args = std::vector<std::string>;

// Pins the exact text of the monitor's screen lines, JSON lines and logs. The first tests call the
// renderers directly with frames from Frame and FdFrame, whose fixed time allows whole strings to
// be compared. The recorder tests feed requests to MonitorRecorder, one device at a time, with
// temporary files as screen and log. The last tests start qbx on kRegistry, check its end with
// ExpectExit and then compare what it printed with what it logged; one of them interrupts a
// monitor that would otherwise go on running.
const std::string kRegistry = QBX_TEST_DATA_DIR "/tools/tool_test.reg";

// The fixed time is what kTimes and the expected strings are worked out from. len goes into dlc as
// it is, apart from data, so a remote frame can ask for 4 bytes and carry none. data has to fit
// the frame's array.
LogFrame Frame(uint32_t id, bool ext, bool rtr, bool error, std::vector<uint8_t> data, uint8_t len) {
    LogFrame frame;
    frame.time = {1436509052, 249713};
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    frame.error = error;
    frame.dlc = len;
    for (size_t i = 0; i < data.size(); ++i) frame.data[i] = data[i];
    return frame;
}

struct ScreenRow {
    LogFrame frame;
    CandumpTime time;
    const char* line;
};

// The line's own time, the one before it and the first one, in this order: the delta is .249713 -
// .239463 = 0.010250 and the zero-based time 52.249713 - 50 = 2.249713, as two rows below expect.
const qbx::tool::LineTimes kTimes{{1436509052, 249713}, {1436509052, 239463}, {1436509050, 0}};

// Extended identifiers take eight digits, standard ones three. The error frame's classes 0x288 are
// printed with the error flag 0x20000000 added and split into 0x200 for the counters, 0x080 for
// the bus error and 0x008 for the protocol violation, whose details sit in bytes 2 and 3; the
// transmit counter 8 is byte 6.
const ScreenRow kScreenRows[] = {
    {Frame(0x123, false, false, false, {1, 2, 0xFF}, 3), CandumpTime::kNone, "  demo0  123   [3]  01 02 FF"},
    {Frame(0x123, false, false, false, {1, 2, 0xFF}, 3), CandumpTime::kAbsolute,
     " (1436509052.249713)  demo0  123   [3]  01 02 FF"},
    {Frame(0x1234ABCD, true, false, false, {0x11, 0x22}, 2), CandumpTime::kDelta,
     " (000.010250)  demo0  1234ABCD   [2]  11 22"},
    {Frame(0x7FF, false, false, false, {}, 0), CandumpTime::kZero, " (002.249713)  demo0  7FF   [0]"},
    {Frame(0x700, false, true, false, {}, 0), CandumpTime::kNone, "  demo0  700   [0]  remote request"},
    {Frame(0x123, true, true, false, {}, 4), CandumpTime::kNone, "  demo0  00000123   [4]  remote request"},
    {Frame(0x288, false, false, true, {0, 0, 0x80, 0x1B, 0, 0, 8, 0}, 8), CandumpTime::kNone,
     "  demo0  20000288   [8]  00 00 80 1B 00 00 08 00   ERRORFRAME\n"
     "\tprotocol-violation{{error-on-tx}{acknowledge-delimiter}}\n\tbus-error\n\terror-counter-tx-rx{{8}{0}}"},
};

class CandumpScreen : public ::testing::TestWithParam<ScreenRow> {};

TEST_P(CandumpScreen, PrintsAsCandumpDoes) {
    EXPECT_EQ(qbx::tool::CandumpScreenLine(GetParam().frame, "demo0", GetParam().time, kTimes), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(Rows, CandumpScreen, ::testing::ValuesIn(kScreenRows));

// len counts bytes and has to be a length that CAN FD has a code for. The bytes rise by 0x11 and
// keep their low eight bits, so byte 15 is FF and byte 16, 0x110, is stored as 10.
LogFrame FdFrame(uint32_t id, bool ext, bool brs, bool esi, unsigned len) {
    LogFrame frame = Frame(id, ext, false, false, {}, qbx::CanFdDlc(len));
    frame.fd = true;
    frame.brs = brs;
    frame.esi = esi;
    for (unsigned i = 0; i < len; ++i) frame.data[i] = static_cast<uint8_t>(i * 0x11);
    return frame;
}

TEST(CandumpScreenFd, TwoDigitLengthMarksAndEveryByte) {
    EXPECT_EQ(qbx::tool::CandumpScreenLine(FdFrame(0x123, false, true, false, 12), "demo0", CandumpTime::kNone, kTimes),
              "  demo0  123  [12] BRS  00 11 22 33 44 55 66 77 88 99 AA BB");
    EXPECT_EQ(qbx::tool::CandumpScreenLine(FdFrame(0x123, true, true, true, 3), "demo0", CandumpTime::kNone, kTimes),
              "  demo0  00000123  [03] BRS ESI  00 11 22");
    EXPECT_EQ(qbx::tool::CandumpScreenLine(FdFrame(0x7FF, false, false, false, 0), "demo0", CandumpTime::kNone, kTimes),
              "  demo0  7FF  [00]");
    const std::string line =
        qbx::tool::CandumpScreenLine(FdFrame(0x7FF, false, false, true, 64), "demo0", CandumpTime::kNone, kTimes);
    EXPECT_EQ(line.substr(0, 24), "  demo0  7FF  [64] ESI  ");
    EXPECT_EQ(line.size(), 24u + 64 * 3 - 1);
    EXPECT_EQ(line.substr(line.size() - 2), "2F");   // byte 63: 63 * 0x11 = 0x42F
}

TEST(JsonLines, FdFramesAddTheirFlags) {
    // len is the byte count 12, not the length code, and the three FD flags stand between rtr and
    // len; the lines of classic frames leave them out.
    EXPECT_EQ(qbx::tool::JsonFrameLine(FdFrame(0x123, false, true, false, 12), "demo0", 1, 0),
              "{\"time\":1436509052.249713,\"device\":\"demo0\",\"type\":\"frame\",\"direction\":\"rx\","
              "\"id\":291,\"ext\":false,\"rtr\":false,\"fd\":true,\"brs\":true,\"esi\":false,\"len\":12,"
              "\"data\":[0,17,34,51,68,85,102,119,136,153,170,187],\"number\":0}");
}

struct ErrorClassRow {
    uint32_t classes;
    std::vector<uint8_t> data;
    const char* text;     // what candump -e prints after the ERRORFRAME line
};

// Error frames as the monitor makes them from error reports, and the classes
// a SocketCAN interface adds.
const ErrorClassRow kErrorClassRows[] = {
    {0x004, {0, 0x04, 0, 0, 0, 0, 0, 0}, "\n\tcontroller-problem{rx-error-warning}"},
    {0x204, {0, 0x30, 0, 0, 0, 0, 130, 128}, "\n\tcontroller-problem{rx-error-passive,tx-error-passive}"
                                            "\n\terror-counter-tx-rx{{130}{128}}"},
    {0x004, {0, 0x40, 0, 0, 0, 0, 0, 0}, "\n\tcontroller-problem{back-to-error-active}"},
    {0x004, {0, 0x00, 0, 0, 0, 0, 0, 0}, "\n\tcontroller-problem{}"},
    {0x004, {0, 0x01, 0, 0, 0, 0, 0, 0}, "\n\tcontroller-problem{rx-overflow}"},
    {0x240, {0, 0, 0, 0, 0, 0, 255, 0}, "\n\tbus-off\n\terror-counter-tx-rx{{255}{0}}"},
    {0x088, {0, 0, 0x04, 0x0A, 0, 0, 0, 1}, "\n\tprotocol-violation{{bit-stuffing-error}{data-field}}\n\tbus-error"
                                           "\n\terror-counter-tx-rx{{0}{1}}"},
    {0x088, {0, 0, 0x81, 0x03, 0, 0, 0, 0}, "\n\tprotocol-violation{{single-bit-error,error-on-tx}{start-of-frame}}"
                                           "\n\tbus-error"},
    {0x008, {0, 0, 0x00, 0x00, 0, 0, 0, 0}, "\n\tprotocol-violation{{}{}}"},
    {0x008, {0, 0, 0x02, 0x1C, 0, 0, 0, 0}, "\n\tprotocol-violation{{frame-format-error}{overload-flag}}"},
    {0x008, {0, 0, 0x00, 0x40, 0, 0, 0, 0}, "\n\tprotocol-violation{{}{}}"},   // no such location
    {0x002, {5, 0, 0, 0, 0, 0, 0, 0}, "\n\tlost-arbitration{at bit 5}"},
    {0x121, {0, 0, 0, 0, 0, 0, 0, 0}, "\n\ttx-timeout\n\tno-acknowledgement-on-tx\n\trestarted-after-bus-off"},
    {0x000, {0, 0, 0, 0, 0, 0, 0, 0}, ""},
};

TEST(CandumpScreen, ErrorFramesAreDecodedAsCandumpDashEDoes) {
    for (const ErrorClassRow& row : kErrorClassRows) {
        // The class bits choose the lines and the bytes fill them in: 0x204 with byte 1 = 0x30
        // gives the controller line with both passive states, and bytes 6 and 7 give the counters
        // 130 and 128. The counters show without class 0x200 too: the 0x088 row with byte 7 = 1
        // has them, the one with both bytes 0 does not.
        LogFrame frame = Frame(row.classes, false, false, true, row.data, 8);
        EXPECT_EQ(qbx::tool::CandumpErrorClasses(frame), row.text) << std::hex << row.classes;
    }
    // A frame that is no error frame has no classes, whatever its bytes.
    EXPECT_EQ(qbx::tool::CandumpErrorClasses(Frame(0x004, false, false, false, {0, 4}, 2)), "");
}

TEST(TextForm, ErrorLinesShowADashForEachPlaceholder) {
    // The spaces around a placeholder stay as they are, and a line without one comes back
    // unchanged.
    EXPECT_EQ(qbx::tool::TextErrorLine("ErrBus {} 15.03.2004 14:05:09:123:456    {} {} {} 4 ecc=0x9B, mr=0x08"),
              "ErrBus - 15.03.2004 14:05:09:123:456    - - - 4 ecc=0x9B, mr=0x08");
    EXPECT_EQ(qbx::tool::TextErrorLine("ErrOvr    {} 4 Queue overrun"), "ErrOvr    - 4 Queue overrun");
    EXPECT_EQ(qbx::tool::TextErrorLine("StdRx    291 0 "), "StdRx    291 0 ");
}

// valid is the answer of FinishScreenOptions, not of the parsing, which has to succeed for each
// row. form is compared only where valid is true.
struct ScreenOptionRow {
    std::vector<std::string> args;
    bool valid;
    qbx::tool::OutputForm form;
};

// Which form the options choose: candump's by default, the text form when
// only its own options are given.
TEST(ScreenOptions, TheFormFollowsTheOptions) {
    using qbx::tool::OutputForm;
    // An --output given outright wins over what the other options suggest: with candump, --format
    // dec is accepted and the form stays. --time is refused once the form is text, and json
    // refuses --columns.
    const ScreenOptionRow rows[] = {
        {{}, true, OutputForm::kCandump},
        {{"--time", "d"}, true, OutputForm::kCandump},
        {{"--output", "text"}, true, OutputForm::kText},
        {{"--columns", "dir"}, true, OutputForm::kText},
        {{"--flags", "1"}, true, OutputForm::kText},
        {{"--format", "dec"}, true, OutputForm::kText},
        {{"--output", "candump", "--format", "dec"}, true, OutputForm::kCandump},
        {{"--output=json"}, true, OutputForm::kJson},
        {{"--output", "json", "--columns", "dir"}, false, OutputForm::kJson},
        {{"--output", "text", "--time", "a"}, false, OutputForm::kText},
        {{"--flags", "1", "--time", "a"}, false, OutputForm::kText},
    };
    for (const ScreenOptionRow& row : rows) {
        std::vector<std::string> words{"monitor"};
        words.insert(words.end(), row.args.begin(), row.args.end());
        // argv points into the strings of words, so words must not change while args is in use.
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        qbx::tool::ArgReader args(static_cast<int>(argv.size()), argv.data());
        qbx::tool::ScreenOptions options;
        std::string error;
        bool taken = true;
        while (!args.Done() && taken) taken = qbx::tool::TakeScreenOption(args, &options, &error) == qbx::tool::Taken::kYes;
        ASSERT_TRUE(taken) << error;
        // Conflicts between options show only when all of them are known, so this runs after the
        // loop, and the form is read only after it.
        EXPECT_EQ(qbx::tool::FinishScreenOptions(&options, &error), row.valid) << words.size() << ": " << error;
        if (row.valid) {
            EXPECT_EQ(options.form, row.form) << words.size();
        }
    }
}

// The delta and zero-based columns count from the previous and the first line.
TEST(LineForms, DeltaAndZeroTimesFollowTheLines) {
    const struct {
        CandumpTime time;
        const char* first;
        const char* second;
    } rows[] = {
        {CandumpTime::kDelta, " (000.000000)  demo0  123   [0]", " (001.500000)  demo0  123   [0]"},
        {CandumpTime::kZero, " (000.000000)  demo0  123   [0]", " (001.500000)  demo0  123   [0]"},
        {CandumpTime::kNone, "  demo0  123   [0]", "  demo0  123   [0]"},
    };
    for (const auto& row : rows) {
        qbx::tool::ScreenOptions options;
        options.time = row.time;
        // LineForms remembers the times of earlier lines, so each row starts with a new one; its
        // first line has nothing before it and shows zero.
        qbx::tool::LineForms forms("demo0", options);
        CCANRequest request;
        LogFrame frame = Frame(0x123, false, false, false, {}, 0);
        EXPECT_EQ(forms.FrameLine(request, frame), row.first);
        frame.time.seconds += 1;
        // 249713 + 500000 stays below a million, so no carry into the seconds is needed. The line
        // before the second is also the first one, so delta and zero-based time are both 1.5 s.
        frame.time.micros += 500000;
        EXPECT_EQ(forms.FrameLine(request, frame), row.second);
    }
}

// With several devices the text lines get a device column, and candump's
// lines align the names to the longest as candump aligns interfaces.
TEST(LineForms, SeveralDevicesGetADeviceColumn) {
    const struct {
        qbx::tool::OutputForm form;
        const char* device;
        const char* line;
    } rows[] = {
        {qbx::tool::OutputForm::kCandump, "demo0", "       demo0  123   [1]  AA"},
        {qbx::tool::OutputForm::kCandump, "mpcan_can1", "  mpcan_can1  123   [1]  AA"},
        {qbx::tool::OutputForm::kText, "demo0", "demo0       StdRx    291 1 AA "},
        {qbx::tool::OutputForm::kText, "mpcan_can1", "mpcan_can1  StdRx    291 1 AA "},
    };
    for (const auto& row : rows) {
        qbx::tool::ScreenOptions options;
        options.form = row.form;
        options.display.flags = 0x01;
        qbx::tool::LineForms forms(row.device, options);
        // 10 is the length of mpcan_can1, the longer name. The candump form puts the padding
        // before the name, so demo0 gets five more spaces in front, and the text form puts it
        // behind.
        forms.ShowDeviceColumn(10);
        unsigned char data[8] = {0xAA};
        CCANRequest request(0, 0x123, 0, 1, data, 0);
        request.direction = QBX_DIRECTION_RX;
        EXPECT_EQ(forms.FrameLine(request, Frame(0x123, false, false, false, {0xAA}, 1)), row.line) << row.device;
    }    EXPECT_EQ(qbx::tool::DeviceColumnWidth({"demo0"}), 0u);
    EXPECT_EQ(qbx::tool::DeviceColumnWidth({"demo0", "mpcan_can1", "dpm_00"}), 10u);
}

// One recorder for several devices: each record names its device, in one
// order on the screen and in the log; counts per device and in total.
TEST(MonitorRecorder, RecordsOfSeveralDevicesNameTheirDevice) {
    std::FILE* screen = std::tmpfile();
    std::FILE* logFile = std::tmpfile();
    ASSERT_TRUE(screen && logFile);
    qbx::tool::ScreenOptions options;
    {
        // The position of a name in the list is its index for Device and Counts. The writer goes
        // over to the recorder, and the name it was made with does not decide the records: those
        // of device 1 are logged as mpcan_can1.
        qbx::tool::MonitorRecorder recorder(screen, {"demo0", "mpcan_can1"}, options,
                                            std::make_unique<qbx::log::CandumpLogWriter>(logFile, "demo0"));
        unsigned char data[8] = {0x11, 0x22};
        CCANRequest first(0, 0x123, 0, 2, data, 0);
        CCANRequest second(0, 0x1ABCDEF0, 0, 1, data, 1);
        recorder.Device(1)->OnFrame(&first);
        recorder.Device(0)->OnFrame(&second);
        recorder.Device(1)->OnFrame(&second);
        // The index one past the last device gives a null pointer.
        EXPECT_EQ(recorder.Device(2), nullptr);
        ASSERT_TRUE(recorder.FlushLog());
        EXPECT_EQ(recorder.Counts(0).frames, 1u);
        EXPECT_EQ(recorder.Counts(1).frames, 2u);
        EXPECT_EQ(recorder.Counts(1).logged, 2u);
        EXPECT_EQ(recorder.Counts().frames, 3u);
        EXPECT_EQ(recorder.Counts().logged, 3u);
        EXPECT_GT(recorder.Counts().bits, recorder.Counts(1).bits);
    }
    // The recorder is gone by now, so it can write nothing more to the files. A stream has to be
    // rewound between writing and reading, and fclose means that each file can be read once.
    const auto readAll = [](std::FILE* file) {
        std::rewind(file);
        std::string text;
        char buffer[256];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
        return SplitLines(text);
    };
    EXPECT_EQ(readAll(screen), (std::vector<std::string>{"  mpcan_can1  123   [2]  11 22",
                                                         "       demo0  1ABCDEF0   [1]  11",
                                                         "  mpcan_can1  1ABCDEF0   [1]  11"}));
    std::vector<std::string> interfaces;
    for (const std::string& line : readAll(logFile)) interfaces.push_back(line.substr(line.find(' ') + 1));
    EXPECT_EQ(interfaces, (std::vector<std::string>{"mpcan_can1 123#1122", "demo0 1ABCDEF0#11",
                                                    "mpcan_can1 1ABCDEF0#11"}));
}

TEST(CandumpScreenTime, DateFormShowsTheLocalDate) {
    std::string line = qbx::tool::CandumpScreenLine(Frame(0x123, false, false, false, {}, 0), "demo0",
                                                    CandumpTime::kDate, kTimes);
    // " (YYYY-MM-DD HH:MM:SS.249713)  demo0  123   [0]"
    ASSERT_EQ(line.size(), std::string(" (2015-07-10 08:17:32.249713)  demo0  123   [0]").size()) << line;
    // Day and hour depend on the time zone of the machine, but this moment in July 2015 falls into
    // the same year in all of them. Position 21 is behind the seconds: two characters, ten for the
    // date, a space and eight for the time.
    EXPECT_EQ(line.substr(0, 6), " (2015");
    EXPECT_EQ(line.substr(21), ".249713)  demo0  123   [0]");
}

TEST(JsonLines, HoldEveryField) {
    EXPECT_EQ(qbx::tool::JsonFrameLine(Frame(0x123, false, false, false, {1, 2, 0xFF}, 3), "demo0", 1, 0),
              "{\"time\":1436509052.249713,\"device\":\"demo0\",\"type\":\"frame\",\"direction\":\"rx\","
              "\"id\":291,\"ext\":false,\"rtr\":false,\"len\":3,\"data\":[1,2,255],\"number\":0}");
    // The name holds a quote, a backslash and a newline, which JSON allows in a string only when
    // escaped. Argument 2 comes out as tx where 1 gives rx. A remote frame keeps its len of 2 but
    // has no data.
    EXPECT_EQ(qbx::tool::JsonFrameLine(Frame(0x1ABCDEF0, true, true, false, {}, 2), "a\"b\\c\n", 2, 7),
              "{\"time\":1436509052.249713,\"device\":\"a\\\"b\\\\c\\u000a\",\"type\":\"frame\",\"direction\":"
              "\"tx\",\"id\":448585456,\"ext\":true,\"rtr\":true,\"len\":2,\"data\":[],\"number\":7}");
    // In the order of the report: code 16, controller 2, sr 0, mr 0x5A = 90, rxerr 1, txerr 8, ecc
    // 0x1B = 27 and quota 5.
    const uint8_t report[8] = {16, 2, 0, 0x5A, 1, 8, 0x1B, 5};
    LogFrame error = Frame(0x288, false, false, true, {0, 0, 0x80, 0x1B, 0, 0, 8, 1}, 8);
    // can_id is the frame's identifier with the error flag: 0x20000000 + 0x288 = 536871560.
    EXPECT_EQ(qbx::tool::JsonErrorLine(error, "demo1", report),
              "{\"time\":1436509052.249713,\"device\":\"demo1\",\"type\":\"error\",\"code\":16,\"name\":"
              "\"bus error\",\"controller\":2,\"sr\":0,\"mr\":90,\"rxerr\":1,\"txerr\":8,\"ecc\":27,\"quota\":5,"
              "\"can_id\":536871560,\"error_data\":[0,0,128,27,0,0,8,1]}");
}

// ---- qbx monitor ----------------------------------------------------------------

std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "qbx_" + std::to_string(qbx::test::ProcessId()) + "_" + name;
}

std::string ReadFile(const std::string& path) {
    // Binary mode matters for the pcap, whose bytes must arrive unchanged. A file that does not
    // exist yet reads as empty, which lets WaitForFileLines poll for it.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// The first two checks tell a run that hung or was killed from one with the wrong code. They leave
// only this function, so the calling test goes on and has to check sizes before it indexes.
void ExpectExit(const ToolResult& result, int code) {
    ASSERT_FALSE(result.timedOut) << result.out << result.err;
    ASSERT_TRUE(result.exited) << result.out << result.err;
    EXPECT_EQ(result.exitCode, code) << "stdout:\n" << result.out << "stderr:\n" << result.err;
}

// A board reports "error active" when the bus is switched on: on a clean bus
// that is no error, so neither the screen, the log nor the count has one; a
// bus error after it is.
TEST(MonitorRecorder, ABoardsErrorActiveOnACleanBusIsNoErrorFrame) {
    std::FILE* screen = std::tmpfile();
    std::FILE* logFile = std::tmpfile();
    ASSERT_TRUE(screen && logFile);
    qbx::tool::ScreenOptions options;
    std::string error;
    ASSERT_TRUE(qbx::tool::FinishScreenOptions(&options, &error)) << error;
    {
        qbx::tool::MonitorRecorder recorder(screen, {"can0"}, options,
                                            std::make_unique<qbx::log::CandumpLogWriter>(logFile, "can0"));
        CErrRequest active;
        // Byte 0 is the code and the others lie as in the JSON error test above, with both error
        // counters, bytes 4 and 5, at 0.
        const uint8_t onBus[8] = {1, 2, 0x0C, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) active.dataArea[i] = onBus[i];
        recorder.Device(0)->OnErrorReport(&active);
        EXPECT_EQ(recorder.Counts().errorReports, 0u);
        CErrRequest busError;
        const uint8_t stuff[8] = {16, 2, 0x0C, 0, 0, 8, 0x99, 5};
        for (int i = 0; i < 8; ++i) busError.dataArea[i] = stuff[i];
        recorder.Device(0)->OnErrorReport(&busError);
        EXPECT_EQ(recorder.Counts().errorReports, 1u);
        ASSERT_TRUE(recorder.FlushLog());
        EXPECT_EQ(recorder.Counts().logged, 1u);
    }
    const auto text = [](std::FILE* file) {
        // The stream was written last, so it has to be flushed and rewound before it can be read.
        std::fflush(file);
        std::rewind(file);
        std::string all;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, file)) all += buffer;
        std::fclose(file);
        return all;
    };
    const std::string logged = text(logFile);
    const std::string shown = text(screen);
    // A logged error frame for error active would have 00 40 as its first two bytes, the
    // back-to-error-active state of the table above, right behind the # that starts the data.
    EXPECT_EQ(logged.find("#0040"), std::string::npos) << logged;
    EXPECT_EQ(SplitLines(logged).size(), 1u) << logged;
    EXPECT_EQ(shown.find("controller-problem"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bus-error"), std::string::npos) << shown;
}

TEST(QbxMonitorOutput, CandumpFormShowsTheOnceFrames) {
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1", "--output", "candump"}, kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(SplitLines(result.out), (std::vector<std::string>{"  demo0  123   [3]  01 02 FF",
                                                                "  demo0  1234ABCD   [2]  11 22",
                                                                "  demo0  700   [0]  remote request"}));
}

TEST(QbxMonitorOutput, JsonFormHasOneObjectPerFrame) {
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1", "--output=json"}, kRegistry);
    ExpectExit(result, 0);
    std::vector<std::string> lines = SplitLines(result.out);
    ASSERT_EQ(lines.size(), 3u) << result.out;
    // The time changes from run to run, so a line is checked by its start and by everything behind
    // the time.
    const char* const tails[] = {
        ",\"device\":\"demo0\",\"type\":\"frame\",\"direction\":\"rx\",\"id\":291,\"ext\":false,\"rtr\":false,"
        "\"len\":3,\"data\":[1,2,255],\"number\":0}",
        ",\"device\":\"demo0\",\"type\":\"frame\",\"direction\":\"rx\",\"id\":305441741,\"ext\":true,"
        "\"rtr\":false,\"len\":2,\"data\":[17,34],\"number\":0}",
        ",\"device\":\"demo0\",\"type\":\"frame\",\"direction\":\"rx\",\"id\":1792,\"ext\":false,\"rtr\":true,"
        "\"len\":0,\"data\":[],\"number\":0}",
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].substr(0, 8), "{\"time\":") << lines[i];
        // Without this check the subtraction below would wrap around for a shorter line, since
        // sizes are unsigned.
        ASSERT_GT(lines[i].size(), std::string(tails[i]).size());
        EXPECT_EQ(lines[i].substr(lines[i].size() - std::string(tails[i]).size()), tails[i]);
    }
}

// The log holds the frames (their own time stamps, in order); --quiet keeps the
// screen empty; the summary names the log.
TEST(QbxMonitorOutput, LogFilesInBothFormats) {
    const std::string candump = TempPath("once.log");
    const std::string pcap = TempPath("once.pcap");
    ToolResult result = RunTool({"monitor", "demo0", "--duration", "1", "--log", candump, "--quiet"}, kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(result.out, "");
    // The summary goes to standard error, so standard output can stay empty under --quiet.
    EXPECT_NE(result.err.find("log: 3 records in " + candump), std::string::npos) << result.err;
    std::vector<std::string> lines = SplitLines(ReadFile(candump));
    ASSERT_EQ(lines.size(), 3u);
    const char* const frames[] = {" demo0 123#0102FF", " demo0 1234ABCD#1122", " demo0 700#R"};
    LogTime previous{0, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(lines[i].substr(lines[i].find(')') + 1), frames[i]);
        LogFrame frame;
        ASSERT_EQ(qbx::log::ParseCandumpLine(lines[i], &frame, nullptr, nullptr), qbx::log::LineKind::kFrame);
        EXPECT_GE(frame.time.seconds * 1000000 + frame.time.micros, previous.seconds * 1000000 + previous.micros);
        previous = frame.time;
    }
    result = RunTool({"monitor", "demo0", "--duration", "1", "--log", pcap, "--output", "candump"}, kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(SplitLines(result.out).size(), 3u);
    std::string bytes = ReadFile(pcap);
    // Records have one fixed size whatever the frame's length, so the file size alone shows that
    // there are three.
    ASSERT_EQ(bytes.size(), qbx::log::pcap::kFileHeaderBytes + 3 * qbx::log::pcap::kRecordBytes);
    // The pcap magic number 0xA1B2C3D4 in little-endian order. The frame checked next starts at
    // 40, behind 24 bytes of file header and 16 of record header; its identifier is big-endian,
    // and the length 12 is given because the text holds null bytes.
    EXPECT_EQ(bytes.substr(0, 4), "\xD4\xC3\xB2\xA1");
    // The first record's frame: 0x123, 3 bytes 01 02 FF.
    EXPECT_EQ(bytes.substr(24 + 16, 12), std::string("\x00\x00\x01\x23\x03\x00\x00\x00\x01\x02\xFF\x00", 12));
    // The name's ending does not say pcap, so --log-format has to; a size equal to the first
    // pcap's shows that it did.
    result = RunTool({"monitor", "demo0", "--duration", "1", "--log", TempPath("named.txt"), "--log-format", "pcap",
                      "--quiet"},
                     kRegistry);
    ExpectExit(result, 0);
    EXPECT_EQ(ReadFile(TempPath("named.txt")).size(), bytes.size());
    std::remove(candump.c_str());
    std::remove(pcap.c_str());
    std::remove(TempPath("named.txt").c_str());
}

bool WaitForFileLines(const std::string& path, size_t lines, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The file is read before the clock is looked at, so there is at least one look even after
        // the deadline. More lines than asked for are fine, as the monitor goes on writing.
        if (SplitLines(ReadFile(path)).size() >= lines) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // polling a file, bounded by the deadline
    }
}

// The log reaches its file while the monitor runs (at least once a second), and
// after Ctrl-C it holds every frame that was printed.
TEST(QbxMonitorOutput, LogIsFlushedWhileRunningAndComplete) {
    const std::string path = TempPath("cyclic.log");
    // Without --duration the monitor runs until it is signalled, so lines seen in the file before
    // that were not written at exit.
    ToolProcess process({"monitor", "demo1", "--output", "candump", "--log", path}, kRegistry);
    ASSERT_TRUE(process.Started());
    auto deadline = ToolProcess::Clock::now() + std::chrono::seconds(30);
    ASSERT_TRUE(WaitForFileLines(path, 3, deadline)) << "nothing reached the log file while running";
    process.Signal(SIGINT);
    ToolResult result = process.Finish(deadline);
    ExpectExit(result, 0);
    std::vector<std::string> screen = SplitLines(result.out);
    std::vector<std::string> logged = SplitLines(ReadFile(path));
    ASSERT_EQ(logged.size(), screen.size());
    // Log record i is rendered again and must give screen line i, which checks order and content
    // at once. Empty times will do, since kNone prints none.
    for (size_t i = 0; i < screen.size(); ++i) {
        LogFrame frame;
        std::string_view interface;
        ASSERT_EQ(qbx::log::ParseCandumpLine(logged[i], &frame, &interface, nullptr), qbx::log::LineKind::kFrame);
        EXPECT_EQ(interface, "demo1");
        // Screen " demo1  100   [2]  11 22" against the log's frame.
        EXPECT_EQ(screen[i], qbx::tool::CandumpScreenLine(frame, "demo1", CandumpTime::kNone, {}));
    }
    std::remove(path.c_str());
}

}  // namespace
