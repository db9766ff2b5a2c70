// The library on Linux CAN interfaces, against the kernel (the test VM has
// vcan0, vcan1 and two SJA1000 cards, can0 and can1, on one emulated bus).
// can-utils is the independent peer: cansend's frames arrive through
// CCANDevice("mpcan_vcan0") and CCANDevice("dpm_vcan0") with their fields,
// the library's frames appear in candump's log byte for byte, error frames written into vcan become the
// error reports, two qbx processes talk over vcan0, a monitor's log of the
// clean bus holds exactly what cansend sent, one qbx monitor takes vcan0 and
// vcan1 at once, and a replay maps a log's interfaces onto both. Elsewhere
// the tests skip with the reason.
#include <gtest/gtest.h>

#include <qbxl2/device_namespace.h>
#include <qbxl2/records.h>
#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_devices.h"
#include "host/socketcan_layout.h"
#include "host/socketcan_peer.h"
#include "platform/config_store.h"
#include "support/child_process.h"
#include "support/recording_facade.h"

namespace qbx::test {
namespace {

namespace sc = host::socketcan;
using Clock = std::chrono::steady_clock;

// Compared with data byte 0 of an error report to pick out the bus errors. For the mpcan board the
// report's subtype has this value too, while the DPM board reports subtype 1, so the tests select
// on the data byte for both.
constexpr uint8_t kBusErrorCode = 16;
// Also found in data byte 0; in such a state report data byte 2 holds the QBX_SR_ bits.
constexpr uint8_t kStateCode = 1;

// Blocks until the child is finished, with kDeadline counted from this call, so consecutive calls
// put their frames on the bus in call order.
ChildResult RunProgram(const std::vector<std::string>& command) {
    ChildProcess child(command, {});
    return child.Finish(Clock::now() + kDeadline);
}

// Takes the frame vector rather than the recorder, so it can be used inside a WaitUntil predicate,
// where the list comes from FramesLocked().
size_t CountIdOf(const std::vector<FrameSeen>& frames, uint32_t id) {
    size_t n = 0;
    for (const FrameSeen& f : frames) n += f.id == id ? 1 : 0;
    return n;
}

// True only if the program ended by itself with code 0. The tests assert this for each frame, so a
// cansend that failed shows up there and not later as a missing frame.
bool Cansend(const std::string& frame, const char* interfaceName = "vcan0") {
    const ChildResult r = RunProgram({FindProgram("cansend"), interfaceName, frame});
    return r.exited && r.exitCode == 0;
}

// Common ground for the tests: SetUp checks that the machine has what they need, and Start brings
// a device onto the bus with recorder_ attached. A test that needs another mode before BusOn, or a
// second independent recorder, builds its facade itself.
class SocketCan : public ::testing::Test {
protected:
    // The requirement is checked here and not in each test, because a skip or fatal failure in
    // SetUp keeps googletest from running the test body.
    void SetUp() override {
        QBX_REQUIRE_VCAN_AND_CAN_UTILS();
    }

    // A facade on `name`, set up and on the bus.
    std::unique_ptr<RecordingFacade> Start(const char* name, unsigned long flags = 0) {
        // The checks are EXPECTs because a function that returns a value cannot use ASSERT. The
        // caller therefore gets a facade even after a failed Setup or BusOn, with the failure
        // already recorded.
        auto facade = std::make_unique<RecordingFacade>(name, recorder_);
        EXPECT_EQ(facade->Setup(flags), QBX_OK);
        EXPECT_EQ(facade->BusOn(500, 0), QBX_OK);
        // QBX_OK from BusOn is not taken as proof of being on the bus. Waiting for the bus to
        // become available keeps a test from sending frames before the device can take part.
        EXPECT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }));
        return facade;
    }

    // googletest builds a new fixture object for each test, so the recorder starts empty and the
    // exact frame counts below hold. All facades from Start within one test share it.
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

// The board kinds whose kernel-driver side runs on the interface; the DPM
// board carries extended frames in fast records.
struct BoardRow {
    // The part before the underscore selects the board kind and the part after it the interface;
    // BoardName relies on that form.
    const char* name;
    // Handed to Setup unchanged.
    unsigned long flags;
};

// SocketCan already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SocketCanBoards : public SocketCan, public ::testing::WithParamInterface<BoardRow> {};

// Cuts the name at the first underscore: in "mpcan_vcan0" it is at position 5, which gives
// "mpcan", and "dpm_vcan0" gives "dpm". The results must differ between rows, since googletest
// wants unique test names and the clean-bus test builds its log file name from them.
std::string BoardName(const ::testing::TestParamInfo<BoardRow>& info) {
    return std::string(info.param.name).substr(0, std::string(info.param.name).find('_'));
}

// Each TEST_P of SocketCanBoards runs once per row. A new row needs a prefix that is not used yet
// and an interface that cansend's default, vcan0, reaches.
INSTANTIATE_TEST_SUITE_P(Kinds, SocketCanBoards,
                         ::testing::Values(BoardRow{"mpcan_vcan0", 0},
                                           BoardRow{"dpm_vcan0", QBX_SETUP_FAST_QUEUES}),
                         BoardName);

// ---- receiving -------------------------------------------------------------------

struct Received {
    // The argument as cansend takes it; the remaining fields are what the application must see for
    // it.
    const char* cansend;
    uint32_t id;
    bool ext, rtr;
    // Kept apart from data because a remote request has a length without bytes: "321#R5" expects
    // len 5 and an empty data vector.
    unsigned len;
    std::vector<uint8_t> data;
};

TEST_P(SocketCanBoards, CansendFramesArriveWithTheirFields) {
    // The number of identifier digits decides the format for cansend: three digits give a standard
    // frame, eight an extended one, so "00000001#" is extended although its value is 1. Dots
    // between data bytes are separators. Five rows are standard and three extended, which the
    // status counters at the end repeat.
    const std::vector<Received> rows = {
        {"123#DEADBEEF", 0x123, false, false, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"7FF#", 0x7FF, false, false, 0, {}},
        {"000#0102030405060708", 0, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"1ABCDE12#11.22", 0x1ABCDE12, true, false, 2, {0x11, 0x22}},
        {"00000001#", 1, true, false, 0, {}},
        {"321#R", 0x321, false, true, 0, {}},
        {"321#R5", 0x321, false, true, 5, {}},
        {"1FFFFFFF#R8", 0x1FFFFFFF, true, true, 8, {}},
    };
    auto facade = Start(GetParam().name, GetParam().flags);
    // Taken before the first frame is sent, with its counterpart taken after the last has arrived,
    // so each receive time must lie between the two.
    const std::time_t before = std::time(nullptr);
    for (const Received& row : rows) ASSERT_TRUE(Cansend(row.cansend)) << row.cansend;
    ASSERT_TRUE(recorder_->WaitForFrames(rows.size()));
    const std::time_t after = std::time(nullptr);
    const std::vector<FrameSeen> frames = recorder_->Frames();
    // The wait needs enough frames, this check exactly that many. It must be fatal, because the
    // loop below indexes frames by row.
    ASSERT_EQ(frames.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Received& want = rows[i];
        const FrameSeen& got = frames[i];
        EXPECT_EQ(got.id, want.id) << want.cansend;
        EXPECT_EQ(got.ext, want.ext) << want.cansend;
        EXPECT_EQ(got.rtr, want.rtr) << want.cansend;
        EXPECT_EQ(got.len, want.len) << want.cansend;
        EXPECT_EQ(got.direction, 1) << want.cansend;
        // Runs over the expected bytes, so nothing is compared for remote requests and empty
        // frames.
        for (size_t b = 0; b < want.data.size(); ++b) EXPECT_EQ(got.data[b], want.data[b]) << want.cansend;
        // Turns the calendar fields back into a time_t for comparison: tm counts years from 1900
        // and months from 0, so 2024 and 3 become 124 and 2. With tm_isdst at -1 mktime works out
        // daylight saving itself; a fixed 0 would shift the result by an hour in summer.
        std::tm tm{};
        tm.tm_year = got.year - 1900;
        tm.tm_mon = got.month - 1;
        tm.tm_mday = got.day;
        tm.tm_hour = got.hour;
        tm.tm_min = got.minute;
        tm.tm_sec = got.second;
        tm.tm_isdst = -1;
        const std::time_t stamp = std::mktime(&tm);
        // One second of slack on both sides, since the stamp and both clock readings are whole
        // seconds and come from separate readings of the clock.
        EXPECT_GE(stamp, before - 1) << "the kernel's receive time, on the calendar clock";
        EXPECT_LE(stamp, after + 1);
    }
    __deviceStatus status{};
    ASSERT_EQ(facade->GetDeviceStatus(&status), QBX_OK);
    // Remote requests count like data frames: 123, 7FF, 000 and the two 321 rows make 5, the three
    // eight-digit identifiers make 3.
    EXPECT_EQ(status.reportedStdMessages, 5u);
    EXPECT_EQ(status.reportedExtMessages, 3u);
}

// ---- sending -----------------------------------------------------------------------

struct SentRow {
    // The first five fields go into Send, the last is the text expected back from candump.
    uint32_t id;
    bool ext, rtr;
    unsigned len;
    std::vector<uint8_t> data;
    const char* logged;   // as candump -L writes it
};

TEST_P(SocketCanBoards, LibraryFramesAppearInCandumpByteForByte) {
    // In the expected text extended identifiers are padded to eight digits, so 0x1ABCDE becomes
    // 001ABCDE, and standard ones to three. A remote request of length 0 is written as R alone,
    // one of length 3 as R3.
    const std::vector<SentRow> rows = {
        {0x123, false, false, 3, {0xDE, 0xAD, 0xBE}, "123#DEADBE"},
        {0x000, false, false, 0, {}, "000#"},
        {0x7FF, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}, "7FF#0102030405060708"},
        {0x1ABCDE, true, false, 1, {0xA5}, "001ABCDE#A5"},
        {0x1FFFFFFF, true, false, 8, {0xFF, 0, 0xFF, 0, 0x10, 0x20, 0x30, 0x40}, "1FFFFFFF#FF00FF0010203040"},
        {0x456, false, true, 0, {}, "456#R"},
        {0x456, false, true, 3, {}, "456#R3"},
        {0x12345, true, true, 8, {}, "00012345#R8"},
    };
    auto facade = Start(GetParam().name, GetParam().flags);
    // The markers come from a socket of their own, so they do not enter the facade's sent counters
    // checked at the end.
    SocketCanPeer marker("vcan0");
    ChildProcess dump({FindProgram("candump"), "-L", "vcan0"}, {});
    ASSERT_TRUE(dump.Started());
    // candump is listening once it logs a marker frame.
    bool listening = false;
    // A started process has not necessarily opened its socket yet, and frames sent before that are
    // lost to it. Up to 100 markers are sent, with a wait of up to 100 ms for each, so at most
    // about 10 seconds go by before the test gives up.
    for (int i = 0; i < 100 && !listening; ++i) {
        ASSERT_TRUE(marker.SendFrame(0x7AB, {}));
        listening = dump.WaitForOutput("7AB#", Clock::now() + std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << "candump never logged";
    for (const SentRow& row : rows) {
        std::vector<uint8_t> data = row.data;
        // Gives Send a buffer of eight bytes for every row; without it the empty rows could hand
        // over a null pointer. The number of bytes that count is still row.len.
        data.resize(8);
        ASSERT_EQ(facade->Send(long(row.id), char(row.ext), char(row.rtr), char(row.len), data.data()),
                  QBX_OK)
            << row.logged;
    }
    // Closes the section of the log that belongs to the rows. Candump is interrupted only after it
    // has logged this marker, not at some guessed time after the last Send.
    ASSERT_TRUE(marker.SendFrame(0x7AC, {}));
    ASSERT_TRUE(dump.WaitForOutput("7AC#", Clock::now() + kDeadline));
    dump.Signal(SIGINT);
    const ChildResult result = dump.Finish(Clock::now() + kDeadline);
    std::vector<std::string> logged;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // A log line is time, interface and frame separated by spaces, so the text after the last
        // space is the frame: "(1.0) vcan0 123#DEADBE" gives "123#DEADBE".
        const size_t frame = line.rfind(' ');
        if (line.find(" vcan0 ") == std::string::npos || frame == std::string::npos) continue;
        const std::string text = line.substr(frame + 1);
        // The number of opening markers depends on how fast candump started, so they are dropped
        // by identifier and not by position. No row may therefore use 7AB or 7AC.
        if (text.rfind("7AB#", 0) == 0 || text.rfind("7AC#", 0) == 0) continue;
        logged.push_back(text);
    }
    ASSERT_EQ(logged.size(), rows.size()) << result.out;
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(logged[i], rows[i].logged);
    __deviceStatus status{};
    ASSERT_EQ(facade->GetDeviceStatus(&status), QBX_OK);
    EXPECT_EQ(status.sentStdMessages, 5u);
    EXPECT_EQ(status.sentExtMessages, 3u);
}

TEST_F(SocketCan, ListenOnlySendsNothing) {
    auto facade = std::make_unique<RecordingFacade>("mpcan_vcan0", recorder_);
    ASSERT_EQ(facade->Setup(0), QBX_OK);
    // The mode is set between Setup and BusOn, which is why this test does not use Start.
    ASSERT_EQ(facade->SetListenOnlyMode(1), QBX_OK);
    ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }));
    // Opened before the Send, so that a frame leaking out would be in its list.
    SocketCanPeer peer("vcan0");
    uint8_t byte = 1;
    // The call still reports success: an application cannot tell from the result that nothing went
    // out.
    ASSERT_EQ(facade->Send(0x111, 1, &byte), QBX_OK);
    // Absence cannot be waited for, so a second frame follows the suppressed one. Once the peer
    // has it, the list can be searched for 0x111 without a fixed delay.
    ASSERT_TRUE(Cansend("222#02"));
    ASSERT_TRUE(recorder_->WaitForFrames(1)) << "listen-only still receives";
    ASSERT_TRUE(peer.WaitForFrames(1));   // cansend's frame
    const std::vector<CanFrame> seen = peer.Frames();
    for (const CanFrame& f : seen) EXPECT_NE(f.id, 0x111u) << "a listen-only device sent";
}

TEST_F(SocketCan, AFullCanBoardSendsOverTheInterface) {
    SocketCanPeer peer("vcan0");
    RecordingFacade facade("fcan_vcan0");
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    uint8_t data[8] = {0xF1, 0xF2, 0xF3};
    // Only Send(CCANRequest*) reaches a FullCAN driver (its bus never shows as available).
    ASSERT_EQ(facade.Send(new CCANRequest(0, 0x1F3, 0, 3, data, 0)), QBX_OK);
    ASSERT_EQ(facade.Send(new CCANRequest(0, 0x12345, 0, 1, data, 1)), QBX_OK);
    ASSERT_TRUE(peer.WaitForFrames(2));
    const std::vector<CanFrame> seen = peer.Frames();
    // The two requests are expected in the order they were sent. The third data byte is the last
    // one inside the length of 3, so checking it shows that the payload arrived to its end.
    EXPECT_EQ(seen[0].id, 0x1F3u);
    EXPECT_FALSE(seen[0].ext);
    EXPECT_EQ(seen[0].dlc, 3);
    EXPECT_EQ(seen[0].data[2], 0xF3);
    EXPECT_EQ(seen[1].id, 0x12345u);
    EXPECT_TRUE(seen[1].ext) << "an identifier above 0x7FF goes out extended";
}

// ---- names -----------------------------------------------------------------------

TEST_F(SocketCan, AnOpenIsExclusivePerNameAndTwoNamesAreTwoSockets) {
    // The "interface" value under a device's key ties a numbered name to an interface, here
    // mpcan_015 to vcan0.
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\mpcan_015";
    ASSERT_TRUE(config::SetString(key, "interface", "vcan0"));
    EXPECT_EQ(host::InterfaceForDeviceName("mpcan_015"), "vcan0");
    auto first = Start("mpcan_vcan0");
    // Same name as the facade that is still open, so Setup must fail. The name mpcan_015 below
    // reaches the same interface and yet opens, because exclusiveness goes by name.
    RecordingFacade again("mpcan_vcan0");
    EXPECT_EQ(again.Setup(0), QBX_E_OPEN_FAILED) << "a second open of the name";
    // A recorder of its own; with the shared one a single arrival at either device would satisfy
    // both waits.
    auto recorder2 = std::make_shared<Recorder>();
    RecordingFacade second("mpcan_015", recorder2);
    ASSERT_EQ(second.Setup(0), QBX_OK);
    ASSERT_EQ(second.BusOn(500, 0), QBX_OK);
    ASSERT_TRUE(Cansend("155#55"));
    EXPECT_TRUE(recorder_->WaitForFrames(1));
    EXPECT_TRUE(recorder2->WaitForFrames(1));
    uint8_t byte = 0x66;
    ASSERT_EQ(second.Send(0x166, 1, &byte), QBX_OK);
    // Looks in the first device's recorder for the frame the second one sent, and expects it
    // exactly once.
    EXPECT_TRUE(recorder_->WaitUntil([](const Recorder& r) { return CountIdOf(r.FramesLocked(), 0x166) == 1; }))
        << "two sockets on one interface see each other's frames, as two boards on one bus";
    // The setting lives outside this test. The next test expects mpcan_015 to be resolved by
    // number, which works only with this value gone.
    EXPECT_TRUE(config::DeleteValue(key, "interface"));

    char what[64];
    ASSERT_EQ(QBXDescribeDevice("mpcan_vcan0", QBX_DEVICE_TEXT_WHAT, what, sizeof what), QBX_OK);
    EXPECT_STREQ(what, "SocketCAN vcan0");
    // An interface that does not exist gives an error code instead of a description.
    EXPECT_EQ(QBXDescribeDevice("mpcan_nosuch9", QBX_DEVICE_TEXT_WHAT, what, sizeof what), QBX_E_EMPTY_NAME);
}

TEST_F(SocketCan, NumberedNamesFollowTheInterfaceIndexWhereNothingIsConfigured) {
    os::CanInterfaceInfo list[16];
    // The expectations follow from the machine's own list, so the test works with any number of
    // interfaces from one upward.
    const int n = os::ListCanInterfaces(list, 16);
    ASSERT_GE(n, 1);
    EXPECT_EQ(host::InterfaceForDeviceName("mpcan_00"), list[0].name);
    if (n >= 2) {
        EXPECT_EQ(host::InterfaceForDeviceName("mpcan_01"), list[1].name);
    }
    // The digits after the underscore are a position counted from zero: "00" is list[0] and "015"
    // is list[15], which needs 16 entries. With fewer the name resolves to an empty string.
    EXPECT_EQ(host::InterfaceForDeviceName("mpcan_015"), n >= 16 ? list[15].name : "");
    EXPECT_EQ(host::InterfaceForDeviceName("dpm_00"), list[0].name) << "the DPM driver's names alike";
    EXPECT_EQ(host::InterfaceForDeviceName("dpm_vcan1"), "vcan1");
    // Strictly rising kernel indexes are what make the numbered names predictable.
    for (int i = 1; i < n; ++i) EXPECT_LT(list[i - 1].index, list[i].index);
}

TEST_F(SocketCan, TheSwitchKeepsTheLibraryOffTheInterfaces) {
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\mpcan_014";
    // The name is configured before the switch is set, so the failed Setup below is due to the
    // switch and not to a name without an interface.
    ASSERT_TRUE(config::SetString(key, "interface", "vcan1"));
    ASSERT_EQ(setenv("QBX_SOCKETCAN", "off", 1), 0);
    {
        RecordingFacade off("mpcan_014");
        EXPECT_EQ(off.Setup(0), QBX_E_OPEN_FAILED) << "switched off, the name reaches nothing";
    }
    // The variable belongs to the whole process, so it has to go before the second open and before
    // later tests. That the same name then opens shows that the switch is read again and not
    // remembered from the first attempt.
    ASSERT_EQ(unsetenv("QBX_SOCKETCAN"), 0);
    {
        RecordingFacade on("mpcan_014");
        EXPECT_EQ(on.Setup(0), QBX_OK);
    }
    EXPECT_TRUE(config::DeleteValue(key, "interface"));
}

TEST_F(SocketCan, TheToolListsTheInterfaces) {
#ifdef QBX_TOOL_PATH
    const ChildResult r = RunProgram({QBX_TOOL_PATH, "list", "--no-demo"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(SocketCAN vcan0)"), std::string::npos) << r.out;
    // The DPM driver's first name reaches the first CAN interface.
    os::CanInterfaceInfo first[1];
    // An array of one entry is enough, as only the first interface is compared.
    ASSERT_GE(os::ListCanInterfaces(first, 1), 1);
    const size_t dpm = r.out.find("dpm_00");
    ASSERT_NE(dpm, std::string::npos) << r.out;
    // Narrows the search to the one line that starts at dpm_00; in the whole output the
    // interface's text could come from another device's line. On a last line without a newline,
    // substr stops at the end of the text.
    const std::string line = r.out.substr(dpm, r.out.find('\n', dpm) - dpm);
    EXPECT_NE(line.find(std::string("(SocketCAN ") + first[0].name + ")"), std::string::npos) << line;
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

// ---- errors ------------------------------------------------------------------------

TEST_F(SocketCan, ErrorFramesBecomeReportsAndBusOffMakesTheBusUnavailable) {
    auto facade = Start("mpcan_vcan0");
    // Two bus errors may be reported. The stuff error uses the first, leaving the 1 checked in
    // data byte 7, and the unacknowledged frames further down use the second.
    ASSERT_EQ(facade->SetDeviceBErrQuota(2), QBX_OK);
    SocketCanPeer peer("vcan0");
    // A stuff error while receiving the identifier, with the counters.
    ASSERT_TRUE(peer.SendError(sc::kErrProtocol | sc::kErrBusError | sc::kErrCounters,
                               {0, 0, sc::kProtStuff, 0x02, 0, 0, 3, 17}));
    // Reports arrive asynchronously, so the test waits for a bus error before it copies the list.
    ASSERT_TRUE(recorder_->WaitUntil([](const Recorder& r) {
        for (const ErrorSeen& e : r.ErrorsLocked()) {
            if (e.data[0] == kBusErrorCode) return true;
        }
        return false;
    }));
    ErrorSeen bus;
    for (const ErrorSeen& e : recorder_->Errors()) {
        if (e.data[0] == kBusErrorCode) bus = e;
    }
    EXPECT_EQ(bus.subType, kBusErrorCode);
    EXPECT_EQ(bus.data[1], 2) << "controller type SJA1000";
    // The two counters swap places on the way: the error frame carries transmit 3 in byte 6 and
    // receive 17 in byte 7, the report has receive first.
    EXPECT_EQ(bus.data[4], 17) << "rxerr";
    EXPECT_EQ(bus.data[5], 3) << "txerr";
    // Composed as in the SJA1000's error code register: 0x80 for a stuff error, 0x20 for receiving
    // and 0x02 for the position give 0xA2.
    EXPECT_EQ(bus.data[6], 0xA2) << "ecc: stuff error, receiving, ID28..21";
    EXPECT_EQ(bus.data[7], 1) << "quota left";

    // Error passive, then bus-off.
    ASSERT_TRUE(peer.SendError(sc::kErrController, {0, sc::kCtrlTxPassive}));
    ASSERT_TRUE(recorder_->WaitUntil([](const Recorder& r) {
        for (const ErrorSeen& e : r.ErrorsLocked())
            if (e.data[0] == kStateCode && (e.data[2] & QBX_SR_ERROR_PASSIVE)) return true;
        return false;
    })) << "no error-passive state report";
    ASSERT_TRUE(peer.SendError(sc::kErrBusOff, {}));
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 1; }))
        << "bus-off makes the bus unavailable";
    uint8_t byte = 1;
    // While the bus is off Send refuses at once.
    EXPECT_EQ(facade->Send(0x100, 1, &byte), QBX_E_BUS_UNAVAILABLE);
    // The controller restarted: on the bus again.
    ASSERT_TRUE(peer.SendError(sc::kErrRestarted, {}));
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }));
    // The quota: one more bus error is reported, then none.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(peer.SendError(sc::kErrNoAck, {}));
    // The frame serves as a fence: once it has been received, the error frames written before it
    // have been dealt with, and the reports can be counted without a delay.
    ASSERT_TRUE(Cansend("7EE#"));   // after the errors in the socket's order
    ASSERT_TRUE(recorder_->WaitForFrames(1));
    // Counts from the start of the test: one stuff error and the first of the three unacknowledged
    // frames make 2. State reports carry another code and are left out.
    size_t busErrors = 0;
    for (const ErrorSeen& e : recorder_->Errors()) busErrors += e.data[0] == kBusErrorCode;
    EXPECT_EQ(busErrors, 2u) << "a quota of 2";
}

// The DPM board's firmware reports the same error frames in its own error
// reports (subtype 1, the code in data byte 0); its status replies carry the
// counters the error frames gave, as vcan has no counters of its own.
TEST_F(SocketCan, ADpmBoardReportsErrorFramesAndItsStatusCarriesTheirCounters) {
    auto facade = Start("dpm_vcan0", QBX_SETUP_FAST_QUEUES);
    // With a quota of 1 the stuff error uses it up, and the next bus error must stay silent.
    ASSERT_EQ(facade->SetDeviceBErrQuota(1), QBX_OK);
    SocketCanPeer peer("vcan0");
    ASSERT_TRUE(peer.SendError(sc::kErrProtocol | sc::kErrBusError | sc::kErrCounters,
                               {0, 0, sc::kProtStuff, 0x02, 0, 0, 3, 17}));
    ASSERT_TRUE(peer.SendError(sc::kErrNoAck, {}));   // beyond the quota
    ASSERT_TRUE(Cansend("7ED#"));   // after the errors in the socket's order
    ASSERT_TRUE(recorder_->WaitForFrames(1));
    // Collected in a vector, not just the last one kept, because the number of reports is part of
    // the check.
    std::vector<ErrorSeen> bus;
    for (const ErrorSeen& e : recorder_->Errors()) {
        if (e.data[0] == kBusErrorCode) bus.push_back(e);
    }
    ASSERT_EQ(bus.size(), 1u) << "a quota of 1";
    EXPECT_EQ(bus[0].subType, 1);
    EXPECT_EQ(bus[0].data[4], 17) << "rxerr";
    EXPECT_EQ(bus[0].data[5], 3) << "txerr";
    __deviceStatus status{};
    // The counters are read from the facade's own fields after this call. They are still 17 and 3
    // although another error frame came in between: that one did not carry the counters flag and
    // so must not clear them.
    ASSERT_EQ(facade->GetDeviceStatus(&status), QBX_OK);
    EXPECT_EQ(facade->rxerr, 17);
    EXPECT_EQ(facade->txerr, 3);

    // Bus-off, then BusOn: the start from bus-off recovers.
    ASSERT_TRUE(peer.SendError(sc::kErrBusOff, {}));
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 1; }))
        << "bus-off makes the bus unavailable";
    // BusOn is called again on the same facade, without a new Setup.
    ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }))
        << "BusOn after bus-off: on the bus again";
    // Bus-off, then the kernel's restart: a state report, error-active on the bus.
    ASSERT_TRUE(peer.SendError(sc::kErrBusOff, {}));
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 1; }));
    // Taken after the bus-off has shown and before the restart is sent, so that a longer list
    // proves the last report is a new one.
    const size_t reportsBefore = recorder_->Errors().size();
    ASSERT_TRUE(peer.SendError(sc::kErrRestarted, {}));
    ASSERT_TRUE(recorder_->WaitUntil([&](const Recorder&) { return BusUnavailable(*facade) == 0; }))
        << "restarted: on the bus again";
    const std::vector<ErrorSeen> errors = recorder_->Errors();
    ASSERT_GT(errors.size(), reportsBefore);
    const ErrorSeen& restarted = errors.back();
    EXPECT_EQ(restarted.data[0], kStateCode);
    // All four state bits must be clear. A report that still had the warning or passive bit set
    // would not be error-active.
    EXPECT_EQ(restarted.data[2] & (QBX_SR_BUS_OFF | QBX_SR_ERROR_WARNING | QBX_SR_ERROR_PASSIVE | QBX_SR_OFF_BUS), 0)
        << "error-active and on the bus";
}

// ---- bit-rate detection ----------------------------------------------------------

// The DPM firmware's active detection probes through a socket that gets its
// frame back once the interface sent it: on vcan at once, so the first
// candidate is found, and the peer sees the probe.
TEST_F(SocketCan, ADpmBoardsActiveDetectionFindsTheRateItsProbeWentOutAt) {
    // The status value expected for the 250 kbit/s candidate.
    constexpr uint16_t kMacro250k = 0x1C01;
    // Opened before the detection starts; a later socket would miss the probe.
    SocketCanPeer peer("vcan0");
    DetectingFacade facade("dpm_vcan0");
    ASSERT_EQ(facade.Setup(0), QBX_OK);
    // The order matters: vcan has no bit rate, so whichever candidate is probed first succeeds.
    // The result must be the 250 entry and not the 500 one.
    ASSERT_EQ(facade.AddAutoBaudItem(250, 1, 20), QBX_OK);
    ASSERT_EQ(facade.AddAutoBaudItem(500, 1, 20), QBX_OK);
    ASSERT_EQ(facade.RunActiveAutoDetection(), QBX_OK);
    EXPECT_EQ(facade.WaitForStatus(DetectingFacade::kDetected), kMacro250k);
    ASSERT_TRUE(peer.WaitForFrames(1)) << "the probe went out on vcan0";
}

// ---- two processes ------------------------------------------------------------------

TEST_F(SocketCan, MonitorAndSendTalkOverVcan) {
#ifdef QBX_TOOL_PATH
    // The duration is only an upper limit in case the interrupt below is not reached; normally
    // SIGINT ends the monitor earlier.
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "mpcan_vcan0", "--duration", "30", "--columns", "none"}, {});
    ASSERT_TRUE(monitor.Started());
    bool seen = false;
    // The monitor needs time to get on the bus, so the frames are sent again in each round until
    // one shows up.
    for (int i = 0; i < 50 && !seen; ++i) {
        const ChildResult sent = RunProgram({QBX_TOOL_PATH, "send", "mpcan_vcan1", "123#1122"});
        ASSERT_EQ(sent.exitCode, 0) << sent.err;
        // vcan1 is another bus: nothing reaches the monitor from there.
        const ChildResult onBus = RunProgram({QBX_TOOL_PATH, "send", "mpcan_vcan0", "1ABCDEF0#A1.B2.C3", "321#R2"});
        ASSERT_EQ(onBus.exitCode, 0) << onBus.err;
        // With no columns the monitor prints identifiers in decimal: 0x321 is 801, followed by the
        // length 2. It is the last frame of the round, so the extended one has been sent by then.
        seen = monitor.WaitForOutput("801 2", Clock::now() + std::chrono::milliseconds(200));
    }
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(Clock::now() + kDeadline);
    ASSERT_TRUE(seen) << result.out << result.err;
    // 0x1ABCDEF0 in decimal, then the length and the three bytes.
    EXPECT_NE(result.out.find("448585456 3 A1 B2 C3"), std::string::npos) << result.out;
    // 0x123 is 291 in decimal. It was sent on vcan1 in every round, so its absence shows that the
    // two interfaces stay apart.
    EXPECT_EQ(result.out.find("291 2 11 22"), std::string::npos) << "a frame of vcan1 arrived";
    EXPECT_EQ(result.exitCode, 0) << result.err;
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

// A clean bus: the log holds the frames cansend sent and nothing else (no
// error frame for the board's "error active" when the bus is switched on),
// and the summary counts no error report.
TEST_P(SocketCanBoards, AMonitorsLogOfACleanBusHoldsExactlyTheFramesSent) {
#ifdef QBX_TOOL_PATH
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("qbx_clean_" + BoardName({GetParam(), 0}) + ".log")).string();
    // A log left behind by an interrupted run must not mix with this one.
    std::filesystem::remove(log);
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", GetParam().name, "--log", log, "--duration", "30"}, {});
    ASSERT_TRUE(monitor.Started());
    // The monitor is on the bus once it shows a marker.
    bool joined = false;
    for (int i = 0; i < 50 && !joined; ++i) {
        ASSERT_TRUE(Cansend("100#00"));
        joined = monitor.WaitForOutput("100   [1]  00", Clock::now() + std::chrono::milliseconds(200));
    }
    // The second frame is sent with a dot between its bytes and logged without it, hence the two
    // lists.
    const std::vector<std::string> sent = {"123#DEADBEEF", "1ABCDE12#11.22", "321#R"};
    const std::vector<std::string> logged = {"123#DEADBEEF", "1ABCDE12#1122", "321#R"};
    for (const std::string& frame : sent) ASSERT_TRUE(Cansend(frame)) << frame;
    // Waits for the last of the three frames to appear on the screen before the monitor is
    // interrupted; otherwise the log could end too early.
    const bool all = monitor.WaitForOutput("321   [0]  remote request", Clock::now() + kDeadline);
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(Clock::now() + kDeadline);
    // Checked only now, after the monitor has finished, so that a failure can show its complete
    // output.
    ASSERT_TRUE(joined && all) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("error reports: 0"), std::string::npos) << result.err;
    std::ifstream in(log);
    std::vector<std::string> frames;
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.rfind(' ');
        const std::string frame = space == std::string::npos ? line : line.substr(space + 1);
        // Markers are skipped only while no other frame has been taken. One that turned up later
        // would stay in the list and fail the comparison.
        if (frames.empty() && frame == "100#00") continue;   // the markers before the frames
        frames.push_back(frame);
    }
    std::filesystem::remove(log);
    EXPECT_EQ(frames, logged) << "the log holds what cansend sent after the markers, and nothing else";
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

// One monitor of two interfaces through two kinds: each frame on the screen
// and in the log under the device of the interface cansend sent it on.
TEST_F(SocketCan, OneMonitorOfTwoInterfaces) {
#ifdef QBX_TOOL_PATH
    const std::string log = ::testing::TempDir() + "qbx_two_interfaces.log";
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "mpcan_vcan0", "dpm_vcan1", "--duration", "30", "--log", log}, {});
    ASSERT_TRUE(monitor.Started());
    bool seen = false;
    // Both interfaces have to be heard before the test goes on, and the first rounds may be lost
    // while the monitor starts. Each text includes its newline and the padding that aligns the
    // device names, so a longer row cannot match.
    for (int i = 0; i < 50 && !seen; ++i) {
        ASSERT_TRUE(Cansend("111#01", "vcan0"));
        ASSERT_TRUE(Cansend("222#02", "vcan1"));
        seen = monitor.WaitForOutput("  mpcan_vcan0  111   [1]  01\n", Clock::now() + std::chrono::milliseconds(200)) &&
               monitor.WaitForOutput("    dpm_vcan1  222   [1]  02\n", Clock::now() + std::chrono::milliseconds(200));
    }
    // Sent once each, after both devices are known to listen, so exactly one record per frame can
    // be demanded. The frames of the loop may have been repeated, and for them only a minimum is
    // checked.
    ASSERT_TRUE(Cansend("5A5#A5", "vcan0"));
    ASSERT_TRUE(Cansend("6B6#B6", "vcan1"));
    const bool marked = monitor.WaitForOutput("  mpcan_vcan0  5A5   [1]  A5\n", Clock::now() + kDeadline) &&
                        monitor.WaitForOutput("    dpm_vcan1  6B6   [1]  B6\n", Clock::now() + kDeadline);
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(Clock::now() + kDeadline);
    ASSERT_TRUE(seen && marked) << result.out << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::ifstream in(log);
    std::vector<std::string> records;
    // Drops the time stamp up to the first space and leaves "mpcan_vcan0 5A5#A5", which can be
    // compared as a whole.
    for (std::string line; std::getline(in, line);) records.push_back(line.substr(line.find(' ') + 1));
    std::remove(log.c_str());
    const auto count = [&records](const std::string& record) {
        return std::count(records.begin(), records.end(), record);
    };
    EXPECT_EQ(count("mpcan_vcan0 5A5#A5"), 1) << result.out;
    EXPECT_EQ(count("dpm_vcan1 6B6#B6"), 1) << result.out;
    // Each loop frame is looked up under the device it does not belong to.
    EXPECT_EQ(count("mpcan_vcan0 222#02") + count("dpm_vcan1 111#01"), 0) << "a frame under the other device";
    EXPECT_GE(count("mpcan_vcan0 111#01"), 1);
    EXPECT_NE(result.err.find("mpcan_vcan0: error reports:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("dpm_vcan1: error reports:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("all 2 devices: "), std::string::npos) << result.err;
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

// A log of three interfaces replayed with two mapped: candump on the target
// interfaces sees each frame on the interface its own maps to, and nothing of
// the unmapped one.
TEST_F(SocketCan, ReplayMapsEachInterfaceToItsDevice) {
#ifdef QBX_TOOL_PATH
    const std::string log = ::testing::TempDir() + "qbx_map_replay.log";
    {
        // The inner scope closes the file, which writes it out before the replay reads it. Of the
        // six lines can0 has three, can1 two and can2 one; the last can0 line has the error flag
        // 0x20000000 in its identifier.
        std::ofstream out(log);
        out << "(1.000000) can0 123#11\n"
               "(1.000100) can1 456#2233\n"
               "(1.000200) can2 789#33\n"
               "(1.000300) can1 1ABCDEF0#44\n"
               "(1.000400) can0 321#R2\n"
               "(1.000500) can0 20000040#0000000000000000\n";
    }
    // These two sockets send only the markers, one for each interface, as candump must be known to
    // listen on both.
    SocketCanPeer first("vcan0");
    SocketCanPeer second("vcan1");
    ChildProcess dump({FindProgram("candump"), "-L", "vcan0", "vcan1"}, {});
    ASSERT_TRUE(dump.Started());
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        ASSERT_TRUE(first.SendFrame(0x7AB, {}));
        ASSERT_TRUE(second.SendFrame(0x7AB, {}));
        listening = dump.WaitForOutput("vcan0 7AB#", Clock::now() + std::chrono::milliseconds(100)) &&
                    dump.WaitForOutput("vcan1 7AB#", Clock::now() + std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << "candump never logged";
    // Runs to its end before the closing markers are sent. No mapping is given for can2.
    const ChildResult replay = RunProgram({QBX_TOOL_PATH, "replay", log, "--map", "can0=mpcan_vcan0", "--map",
                                           "can1=mpcan_vcan1"});
    std::remove(log.c_str());
    EXPECT_EQ(replay.exitCode, 0) << replay.err;
    // The counts add up to the six lines: 2 and 2 replayed, 1 error frame from can0 and 1 frame of
    // can2.
    EXPECT_NE(replay.err.find("can0: 2 frames to mpcan_vcan0\ncan1: 2 frames to mpcan_vcan1\n"
                              "skipped: 0 unreadable lines, 0 CAN FD frames, 1 error frames, "
                              "1 frames of unmapped interfaces\n"),
              std::string::npos)
        << replay.err;
    ASSERT_TRUE(first.SendFrame(0x7AC, {}));
    ASSERT_TRUE(second.SendFrame(0x7AC, {}));
    const bool ended = dump.WaitForOutput("vcan0 7AC#", Clock::now() + kDeadline) &&
                       dump.WaitForOutput("vcan1 7AC#", Clock::now() + kDeadline);
    dump.Signal(SIGINT);
    const ChildResult result = dump.Finish(Clock::now() + kDeadline);
    ASSERT_TRUE(ended) << result.out;
    // Per interface in order (candump reads its two sockets in turn).
    std::vector<std::string> onFirst;
    // Lines of the two interfaces may interleave differently from run to run, so each gets its own
    // list and order is compared only within it.
    std::vector<std::string> onSecond;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // Without the time stamp a record still starts with its interface, which decides the list
        // it goes to.
        const std::string record = line.substr(line.find(' ') + 1);
        if (record.find(" 7AB#") != std::string::npos || record.find(" 7AC#") != std::string::npos) continue;
        (record.rfind("vcan0 ", 0) == 0 ? onFirst : onSecond).push_back(record);
    }
    // Comparing whole lists also rules out extras: can2's 789 or the error frame on either
    // interface would fail here.
    EXPECT_EQ(onFirst, (std::vector<std::string>{"vcan0 123#11", "vcan0 321#R2"})) << result.out;
    EXPECT_EQ(onSecond, (std::vector<std::string>{"vcan1 456#2233", "vcan1 1ABCDEF0#44"})) << result.out;
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

}  // namespace
}  // namespace qbx::test
