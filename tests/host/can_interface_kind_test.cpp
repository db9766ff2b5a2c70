// The CAN interface kind ("socketcan_" names) against the kernel, with
// can-utils as the peer: on vcanfd0 (MTU 72) cansend's FD frames arrive field
// by field and the library's FD frames of every length, with BRS and ESI,
// appear in candump's log byte for byte; the classic interfaces (the SJA1000
// cards can0 and can1, MTU 16) refuse FD frames with -16; error frames
// become error reports within the quota, bus-off a state report until Reset
// and BusOn; listen-only sends nothing; an echo comes only for a frame that
// left; `qbx monitor vcan0` opens the interface itself. Elsewhere the tests
// skip with the reason.
#include <gtest/gtest.h>

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>
#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/socketcan_device.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <vector>

#include "host/socketcan_layout.h"
#include "host/socketcan_peer.h"
#include "support/child_process.h"
#include "support/recording_facade.h"

namespace qbx::test {
namespace {

namespace sc = host::socketcan;
using Clock = std::chrono::steady_clock;

// The kernel's name, as can-utils and qbx take it; the facades open the same interface as
// "socketcan_vcanfd0".
constexpr const char* kFdInterface = "vcanfd0";
// The FD frame flag (CANFD_FDF) that the library sets on every FD frame it
// sends and candump -L shows beside BRS (1) and ESI (2).
constexpr unsigned kFdfFlag = 0x4;

// Returns only after cansend has ended, so consecutive calls send their frames in the order of the
// calls. The tests that compare frames by index need this. A timeout or a nonzero exit code gives
// false.
bool Cansend(const char* interfaceName, const std::string& frame) {
    ChildProcess child({FindProgram("cansend"), interfaceName, frame}, {});
    const ChildResult r = child.Finish(Clock::now() + kDeadline);
    return r.exited && r.exitCode == 0;
}

// A whole frame as OnMessage saw it (FD fields and up to 64 bytes).
struct Seen {
    uint32_t id = 0;
    bool ext = false, rtr = false, fd = false, brs = false, esi = false;
    unsigned len = 0;
    uint8_t direction = 0;
    std::vector<uint8_t> data;
    // Kept to compare addresses only; the frame's contents are in the fields copied above.
    const CCANRequest* request = nullptr;
    std::time_t stamp = 0;   // the request's time stamp, to the second
};

// Converts the request's local time to seconds; milliseconds and below are dropped. struct tm
// counts years from 1900 and months from 0, so March 2004 becomes 104 and 2.
std::time_t StampOf(const CCANRequest& r) {
    std::tm tm{};
    tm.tm_year = r.year - 1900;
    tm.tm_mon = r.month - 1;
    tm.tm_mday = r.day;
    tm.tm_hour = r.hour;
    tm.tm_min = r.minute;
    tm.tm_sec = r.second;
    // Lets mktime find out whether daylight saving time applies; a fixed 0 could shift summer
    // stamps by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A facade that keeps a copy of every frame and error report.
class FrameTaker : public CCANDevice {
public:
    explicit FrameTaker(const char* name) : CCANDevice(const_cast<char*>(name)) {}
    // The device is stopped while the members below still exist. The base destructor runs after
    // they are gone, and a callback arriving then would use a destroyed mutex and list.
    ~FrameTaker() override { StopDevice(); }

    // Copies all fields before taking the lock, so the mutex is held only for the push_back and
    // the tests never have to read a request after its callback.
    long OnMessage(CCANRequest* r) override {
        Seen s;
        s.id = r->id;
        s.ext = r->ext != 0;
        s.rtr = r->rtr != 0;
        s.fd = r->fd != 0;
        s.brs = r->brs != 0;
        s.esi = r->esi != 0;
        s.len = r->len;
        s.direction = r->direction;
        s.request = r;
        s.stamp = StampOf(*r);
        // Takes at most the 64 bytes of an FD frame; s.len keeps the length as it was reported.
        s.data.assign(r->dataArea, r->dataArea + (r->len > 64 ? 64 : r->len));
        {
            // The inner block releases the mutex before the notification, so a woken test does not
            // block on it at once.
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(s);
        }
        changed_.notify_all();
        return QBX_DECLINED;
    }
    long OnError(CErrRequest* r) override {
        // Eight bytes reach from the error code to the quota; the tests index them with the
        // QBX_ERROR_BYTE_ constants.
        std::vector<uint8_t> report(r->dataArea, r->dataArea + 8);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            errors_.push_back(report);
        }
        changed_.notify_all();
        return CCANDevice::OnError(r);
    }

    // Counts all frames since construction, as nothing is ever removed: to wait for one more after
    // the first, ask for 2. The predicate covers frames that came before the call and wakeups
    // caused by error reports. False means the time ran out.
    bool WaitForFrames(size_t n, std::chrono::milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
    }
    bool WaitForErrors(size_t n, std::chrono::milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return errors_.size() >= n; });
    }
    // Returns a copy made under the lock, so a test can index it while callbacks go on appending.
    std::vector<Seen> Frames() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_;
    }
    std::vector<std::vector<uint8_t>> Errors() {
        std::lock_guard<std::mutex> lock(mutex_);
        return errors_;
    }
    // Also 0 when the facade has no driver.
    uint8_t FdFrames() const { return driver ? driver->fdFrames : 0; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> frames_;
    std::vector<std::vector<uint8_t>> errors_;
};

// Two upper-case digits for each byte, so 0x0A is "0A", in the form cansend takes and the candump
// log is compared with. No bytes give an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        out += two;
    }
    return out;
}

// Steps of 7 modulo 256 do not repeat within 64 bytes, so a swapped, lost or shifted byte changes
// the result. Pattern(3, 0x40) is 40 47 4E.
std::vector<uint8_t> Pattern(unsigned len, uint8_t seed) {
    std::vector<uint8_t> bytes(len);
    for (unsigned i = 0; i < len; ++i) bytes[i] = uint8_t(seed + i * 7);
    return bytes;
}

class CanInterfaceKind : public ::testing::Test {
protected:
    void SetUp() override {
        QBX_REQUIRE_VCAN_AND_CAN_UTILS();
    }

    // A facade on `name`, set up and on the bus.
    std::unique_ptr<FrameTaker> Start(const char* name, unsigned long flags = 0) {
        auto facade = std::make_unique<FrameTaker>(name);
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. A failed setup is
        // recorded and the test goes on with the facade.
        EXPECT_EQ(facade->Setup(flags), QBX_OK) << name;
        EXPECT_EQ(facade->BusOn(500, 0), QBX_OK) << name;
        return facade;
    }
};

class CanInterfaceFd : public CanInterfaceKind {
protected:
    void SetUp() override {
        CanInterfaceKind::SetUp();
        // A skip or a fatal failure in the base SetUp only leaves that function, so it has to be
        // asked for here before the FD interface is looked at.
        if (IsSkipped() || HasFatalFailure()) return;
        QBX_REQUIRE_SOCKETCAN(kFdInterface);
    }
};

// The FD lengths, each with a mix of the flags (BRS, ESI).
struct FdRow {
    unsigned len;
    bool brs, esi;
};
// Above 8 bytes a CAN FD frame can only have the lengths 12, 16, 20, 24, 32, 48 and 64; all of
// them are here, with 0, 1 and 8 for the range shared with classic CAN.
const FdRow kFdRows[] = {{0, false, false}, {1, true, false},  {8, false, true},  {12, true, true},
                         {16, true, false}, {20, false, false}, {24, false, true}, {32, true, false},
                         {48, true, true},  {64, true, false}};

TEST_F(CanInterfaceFd, CansendFdFramesArriveFieldByField) {
    auto facade = Start("socketcan_vcanfd0");
    EXPECT_EQ(facade->FdFrames(), 1) << "MTU 72: the device carries FD";
    for (size_t i = 0; i < std::size(kFdRows); ++i) {
        const FdRow& row = kFdRows[i];
        const unsigned flags = (row.brs ? 1u : 0u) | (row.esi ? 2u : 0u);
        char head[32];
        // In cansend's notation two # signs and one digit of flags mark an FD frame, and three
        // identifier digits a standard one. Row 3 (12 bytes, BRS and ESI) starts with "103##3",
        // followed by 24 data digits.
        std::snprintf(head, sizeof head, "%03X##%X", unsigned(0x100 + i), flags);
        ASSERT_TRUE(Cansend(kFdInterface, head + Hex(Pattern(row.len, uint8_t(i)))));
    }
    ASSERT_TRUE(Cansend(kFdInterface, "1ABCDE12#1122"));   // a classic frame beside them
    // The classic frame goes out last, so the count is complete only when it has arrived too; it
    // is then the last element.
    ASSERT_TRUE(facade->WaitForFrames(std::size(kFdRows) + 1));
    const std::vector<Seen> frames = facade->Frames();
    for (size_t i = 0; i < std::size(kFdRows); ++i) {
        const FdRow& row = kFdRows[i];
        EXPECT_EQ(frames[i].id, 0x100 + i);
        EXPECT_FALSE(frames[i].ext);
        EXPECT_TRUE(frames[i].fd) << "length " << row.len;
        EXPECT_EQ(frames[i].brs, row.brs) << "length " << row.len;
        EXPECT_EQ(frames[i].esi, row.esi) << "length " << row.len;
        EXPECT_EQ(frames[i].len, row.len);
        EXPECT_EQ(frames[i].data, Pattern(row.len, uint8_t(i))) << "length " << row.len;
        EXPECT_EQ(frames[i].direction, QBX_DIRECTION_RX);
    }
    const Seen& classic = frames[std::size(kFdRows)];
    EXPECT_FALSE(classic.fd);
    EXPECT_TRUE(classic.ext);
    EXPECT_EQ(classic.id, 0x1ABCDE12u);
    EXPECT_EQ(classic.data, (std::vector<uint8_t>{0x11, 0x22}));
}

TEST_F(CanInterfaceFd, LibraryFdFramesAppearInCandumpByteForByte) {
    auto facade = Start("socketcan_vcanfd0");
    ChildProcess dump({FindProgram("candump"), "-L", kFdInterface}, {});
    ASSERT_TRUE(dump.Started());
    bool listening = false;
    // candump needs time to open its socket, and frames sent before that are lost to it. The
    // marker 7AB is therefore repeated, up to 100 times with 100 ms each, until it shows up in the
    // output.
    for (int i = 0; i < 100 && !listening; ++i) {
        ASSERT_TRUE(Cansend(kFdInterface, "7AB#"));
        listening = dump.WaitForOutput("7AB#", Clock::now() + std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << "candump never logged";
    std::vector<std::string> expected;
    for (size_t i = 0; i < std::size(kFdRows); ++i) {
        const FdRow& row = kFdRows[i];
        std::vector<uint8_t> data = Pattern(row.len, uint8_t(0x40 + i));
        // Odd rows use an extended identifier. The request is made without data; length, bytes and
        // FD fields are set directly afterwards.
        CCANRequest* request = new CCANRequest(0, 0x200 + i, 0, 0, nullptr, char(i % 2));
        request->len = uint16_t(row.len);
        // The vector is empty for length 0 and its data() may be null, which memcpy must not be
        // given.
        if (!data.empty()) std::memcpy(request->dataArea, data.data(), data.size());
        request->fd = 1;
        request->brs = row.brs;
        request->esi = row.esi;
        // An accepted request is no longer the test's to delete; only a refused one stays with the
        // caller.
        ASSERT_EQ(facade->Send(request), QBX_OK) << "length " << row.len;
        char head[32];
        // Row 3 is sent with an extended identifier, BRS and ESI, so its record starts with
        // "00000203##7": 4 for FDF, 1 for BRS and 2 for ESI.
        std::snprintf(head, sizeof head, i % 2 ? "%08X##%X" : "%03X##%X", unsigned(0x200 + i),
                      kFdfFlag | (row.brs ? 1u : 0u) | (row.esi ? 2u : 0u));
        expected.push_back(head + Hex(data));
    }
    uint8_t classic[3] = {1, 2, 3};
    ASSERT_EQ(facade->Send(0x321, 3, classic), QBX_OK);
    expected.push_back("321#010203");
    // The end marker is sent after all the frames. Once candump has logged it, everything before
    // it is in the output and the interrupt below loses nothing.
    ASSERT_TRUE(Cansend(kFdInterface, "7AC#"));
    ASSERT_TRUE(dump.WaitForOutput("7AC#", Clock::now() + kDeadline));
    dump.Signal(SIGINT);
    const ChildResult result = dump.Finish(Clock::now() + kDeadline);
    std::vector<std::string> logged;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // A log line is time, interface and frame with spaces between, so the frame is what
        // follows the last space.
        const size_t frame = line.rfind(' ');
        if (frame == std::string::npos) continue;
        const std::string text = line.substr(frame + 1);
        // The start marker may have been logged several times, so both markers are dropped before
        // the comparison.
        if (text.rfind("7AB#", 0) == 0 || text.rfind("7AC#", 0) == 0) continue;
        logged.push_back(text);
    }
    EXPECT_EQ(logged, expected) << result.out;
}

// The records after the time and the interface of a candump -L style log,
// the markers (7AB, 7AC) left out.
std::vector<std::string> FrameRecords(const std::string& text) {
    std::vector<std::string> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // From "(1.000000) vcanfd0 123##1AABBCC" this keeps "123##1AABBCC". Lines without a space
        // are passed over.
        const size_t frame = line.rfind(' ');
        if (frame == std::string::npos) continue;
        const std::string record = line.substr(frame + 1);
        if (record.rfind("7AB#", 0) == 0 || record.rfind("7AC#", 0) == 0) continue;
        records.push_back(record);
    }
    return records;
}

// qbx on an FD interface: the log of `qbx monitor` holds every FD frame as
// candump -L logs it in the same run, those cansend sent and those `qbx send`
// sent.
TEST_F(CanInterfaceFd, QbxLogsAndSendsFdFramesAsCandumpLogsThem) {
#ifdef QBX_TOOL_PATH
    const std::string log = ::testing::TempDir() + "qbx_fd_frames.log";
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", kFdInterface, "--duration", "30", "--log", log}, {});
    ChildProcess dump({FindProgram("candump"), "-L", kFdInterface}, {});
    ASSERT_TRUE(monitor.Started() && dump.Started());
    bool listening = false;
    for (int i = 0; i < 100 && !listening; ++i) {
        // The marker carries a data byte here, which both outputs must show. The frames that count
        // are sent only after the monitor and candump have both seen a marker, otherwise one log
        // could start later than the other.
        ASSERT_TRUE(Cansend(kFdInterface, "7AB#AB"));
        listening = monitor.WaitForOutput("7AB   [1]  AB", Clock::now() + std::chrono::milliseconds(100)) &&
                    dump.WaitForOutput("7AB#AB", Clock::now() + std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << "the monitor or candump never logged";
    // Covers standard and extended identifiers, all four combinations of BRS and ESI, and data
    // from none to 64 bytes.
    const std::string sent[] = {"123##1AABBCC", "12345678##2" + Hex(Pattern(12, 1)), "7FF##0",
                                "001##3" + Hex(Pattern(64, 9)), "0AA##0" + Hex(Pattern(48, 5))};
    for (const std::string& frame : sent) ASSERT_TRUE(Cansend(kFdInterface, frame)) << frame;
    const std::string qbxFrame = "3A1##1" + Hex(Pattern(20, 3));
    // The tool takes the frame in the same notation as cansend.
    ChildProcess send({QBX_TOOL_PATH, "send", kFdInterface, qbxFrame}, {});
    const ChildResult sendResult = send.Finish(Clock::now() + kDeadline);
    EXPECT_EQ(sendResult.exitCode, 0) << sendResult.out << sendResult.err;
    ASSERT_TRUE(Cansend(kFdInterface, "7AC#AC"));
    // Both programs must show the end marker before either is interrupted, or the end of one log
    // could be missing.
    const bool marked = monitor.WaitForOutput("7AC   [1]  AC", Clock::now() + kDeadline) &&
                        dump.WaitForOutput("7AC#AC", Clock::now() + kDeadline);
    monitor.Signal(SIGINT);
    dump.Signal(SIGINT);
    const ChildResult monitored = monitor.Finish(Clock::now() + kDeadline);
    const ChildResult dumped = dump.Finish(Clock::now() + kDeadline);
    // Checked only after both programs have ended, so the message holds their whole output.
    ASSERT_TRUE(marked) << monitored.out << monitored.err;
    std::ifstream in(log);
    std::stringstream logged;
    logged << in.rdbuf();
    std::filesystem::remove(log);
    // The reference is what candump logged in this run and not the strings sent, so the test does
    // not depend on how candump writes the flag digit.
    const std::vector<std::string> expected = FrameRecords(dumped.out);
    // Five frames from cansend and one from qbx. Without this count two empty logs would compare
    // as equal.
    EXPECT_EQ(expected.size(), std::size(sent) + 1) << dumped.out;
    EXPECT_EQ(FrameRecords(logged.str()), expected) << "qbx log:\n" << logged.str() << "candump:\n" << dumped.out;
#else
    GTEST_SKIP() << "no qbx tool in this build";
#endif
}

// ---- classic interfaces ---------------------------------------------------------

TEST_F(CanInterfaceKind, ClassicInterfacesRefuseFdFramesWithMinus16) {
    for (const char* name : {"socketcan_can0", "socketcan_can1"}) {
        FrameTaker facade(name);
        // The bus is not switched on here, so the frame has to be refused for its FD field, not
        // with the bus unavailable result seen in other tests.
        ASSERT_EQ(facade.Setup(0), QBX_OK) << name;
        EXPECT_EQ(facade.FdFrames(), 0) << name;
        CCANRequest* request = new CCANRequest(0, 0x123, 0, 0, nullptr, 0);
        request->len = 12;
        request->fd = 1;
        EXPECT_EQ(facade.Send(request), QBX_E_INVALID_VALUE) << name;
        delete request;   // refused: still the caller's
    }
}

TEST_F(CanInterfaceKind, ClassicFramesOfCansendArriveWithTheirFieldsAndAKernelTime) {
    auto facade = Start("socketcan_vcan0");
    const std::time_t before = std::time(nullptr);
    ASSERT_TRUE(Cansend("vcan0", "123#DEADBE"));
    // R8 asks for a remote frame with length 8, and eight identifier digits make it extended
    // although the value is small.
    ASSERT_TRUE(Cansend("vcan0", "00012345#R8"));
    ASSERT_TRUE(facade->WaitForFrames(2));
    const std::vector<Seen> frames = facade->Frames();
    EXPECT_EQ(frames[0].id, 0x123u);
    EXPECT_EQ(frames[0].data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE}));
    EXPECT_FALSE(frames[0].fd);
    EXPECT_TRUE(frames[1].ext);
    EXPECT_TRUE(frames[1].rtr);
    EXPECT_EQ(frames[1].len, 8u);
    const std::time_t after = std::time(nullptr);
    for (const Seen& f : frames) {
        // The stamps are cut to whole seconds and may come from another clock reading than the
        // test's, so a second is allowed on either side.
        EXPECT_GE(f.stamp, before - 1);
        EXPECT_LE(f.stamp, after + 1);
    }
}

// ---- errors and bus-off -----------------------------------------------------------

TEST_F(CanInterfaceKind, ErrorFramesBecomeBusErrorReportsWithinTheQuota) {
    auto facade = Start("socketcan_vcan0");
    ASSERT_EQ(facade->SetDeviceBErrQuota(2), QBX_OK);
    SocketCanPeer peer("vcan0");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(peer.SendError(sc::kErrProtocol | sc::kErrBusError, {0, 0, uint8_t(sc::kProtBit | sc::kProtTx), 0x05}));
    }
    // An ordinary frame serves as the end mark: the third error must not be reported, so the test
    // cannot wait for it. When this frame has arrived, the error frames before it have been
    // handled.
    ASSERT_TRUE(peer.SendFrame(0x7EE, {}));   // after the error frames
    ASSERT_TRUE(facade->WaitForFrames(1));
    const std::vector<std::vector<uint8_t>> errors = facade->Errors();
    ASSERT_EQ(errors.size(), 2u) << "the third bus error is beyond the quota";
    EXPECT_EQ(errors[0][QBX_ERROR_BYTE_CODE], QBX_ERROR_BUS);
    // The quota byte tells how many reports are still allowed: of 2, the first report leaves 1 and
    // the second 0.
    EXPECT_EQ(errors[0][QBX_ERROR_BYTE_QUOTA], 1);
    EXPECT_EQ(errors[1][QBX_ERROR_BYTE_QUOTA], 0);
}

TEST_F(CanInterfaceKind, BusOffIsReportedAndResetWithBusOnRecovers) {
    auto facade = Start("socketcan_vcan0");
    SocketCanPeer peer("vcan0");
    ASSERT_TRUE(peer.SendError(sc::kErrBusOff, {}));
    ASSERT_TRUE(facade->WaitForErrors(1));
    const std::vector<uint8_t> report = facade->Errors()[0];
    EXPECT_EQ(report[QBX_ERROR_BYTE_CODE], QBX_ERROR_STATE);
    // Only the bus-off bit is compared; other bits of the byte may be set as well.
    EXPECT_EQ(report[QBX_ERROR_BYTE_SR] & QBX_SR_BUS_OFF, QBX_SR_BUS_OFF);
    EXPECT_EQ(facade->driver->status.busUnavailable, 1);
    uint8_t byte = 1;
    // The state lasts beyond the report: sending is refused until Reset and BusOn below have both
    // been called.
    EXPECT_EQ(facade->Send(0x111, 1, &byte), QBX_E_BUS_UNAVAILABLE);
    EXPECT_EQ(facade->Reset(), QBX_OK);
    ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
    EXPECT_EQ(facade->driver->status.busUnavailable, 0);
    EXPECT_EQ(facade->Send(0x111, 1, &byte), QBX_OK);
}

TEST_F(CanInterfaceKind, ListenOnlySendsNothingAndStillReceives) {
    // Start is not used here because listen-only mode has to be set between Setup and BusOn.
    auto facade = std::make_unique<FrameTaker>("socketcan_vcan0");
    ASSERT_EQ(facade->Setup(0), QBX_OK);
    ASSERT_EQ(facade->SetListenOnlyMode(1), QBX_OK);
    ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
    SocketCanPeer peer("vcan0");
    uint8_t byte = 1;
    EXPECT_EQ(facade->Send(0x111, 1, &byte), QBX_E_BUS_UNAVAILABLE);
    ASSERT_TRUE(Cansend("vcan0", "222#02"));
    ASSERT_TRUE(facade->WaitForFrames(1)) << "listen-only still receives";
    // The peer must have seen cansend's frame, which was sent after the refused one. Had 0x111
    // left the library, it would already be in the peer's list.
    ASSERT_TRUE(peer.WaitForFrames(1));
    for (const CanFrame& f : peer.Frames()) EXPECT_NE(f.id, 0x111u) << "nothing was sent";
}

// ---- echo -------------------------------------------------------------------------------

TEST_F(CanInterfaceKind, TheEchoIsTheSentRequestOnceTheKernelGaveTheFrameBack) {
    auto facade = Start("socketcan_vcan0", QBX_SETUP_ECHO);
    SocketCanPeer peer("vcan0");
    uint8_t data[2] = {0x55, 0xAA};
    CCANRequest* request = new CCANRequest(0, 0x321, 0, 2, data, 0);
    ASSERT_EQ(facade->Send(request), QBX_OK);
    ASSERT_TRUE(facade->WaitForFrames(1));
    ASSERT_TRUE(peer.WaitForFrames(1));
    const Seen echo = facade->Frames()[0];
    // Compares addresses only. After Send the request is not the test's to read, so the data below
    // comes from the copy made in OnMessage.
    EXPECT_EQ(echo.request, request);
    EXPECT_EQ(echo.direction, QBX_DIRECTION_TX);
    EXPECT_EQ(echo.data, (std::vector<uint8_t>{0x55, 0xAA}));
    // Other programs' frames still arrive as received.
    ASSERT_TRUE(Cansend("vcan0", "456#01"));
    ASSERT_TRUE(facade->WaitForFrames(2));
    EXPECT_EQ(facade->Frames()[1].direction, QBX_DIRECTION_RX);
}

TEST_F(CanInterfaceKind, AFrameThatDidNotLeaveIsNotEchoed) {
    auto facade = Start("socketcan_vcan0", QBX_SETUP_ECHO);
    uint8_t byte = 7;
    // Two ways to be refused, bus off and listen-only, each with an identifier of its own, so that
    // a wrong echo would show which of them let it out.
    ASSERT_EQ(facade->BusOff(), QBX_OK);
    EXPECT_EQ(facade->Send(0x101, 1, &byte), QBX_E_BUS_UNAVAILABLE);
    ASSERT_EQ(facade->BusOn(500, 0), QBX_OK);
    ASSERT_EQ(facade->SetListenOnlyMode(1), QBX_OK);
    EXPECT_EQ(facade->Send(0x102, 1, &byte), QBX_E_BUS_UNAVAILABLE);
    ASSERT_EQ(facade->SetListenOnlyMode(0), QBX_OK);
    ASSERT_EQ(facade->Send(0x103, 1, &byte), QBX_OK);
    ASSERT_TRUE(facade->WaitForFrames(1));
    // Waits out the whole quiet period on success, since a missing second echo can only be shown
    // by time passing.
    EXPECT_FALSE(facade->WaitForFrames(2, kQuietPeriod));
    const std::vector<Seen> frames = facade->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 0x103u) << "only the frame that left is echoed";
}

// ---- the tool ------------------------------------------------------------------------

TEST_F(CanInterfaceKind, QbxMonitorsABareInterfaceNameAsTheInterfaceItself) {
    // The name is given without the "socketcan_" prefix, so the tool has to work out the interface
    // kind by itself.
    ChildProcess monitor({QBX_TOOL_PATH, "monitor", "vcan0", "--duration", "30"}, {});
    ASSERT_TRUE(monitor.Started());
    bool seen = false;
    // Repeats the frame until the monitor is listening, at most 50 times with 200 ms each, about
    // ten seconds in all.
    for (int i = 0; i < 50 && !seen; ++i) {
        ASSERT_TRUE(Cansend("vcan0", "1F3#5A"));
        seen = monitor.WaitForOutput("1F3   [1]  5A", Clock::now() + std::chrono::milliseconds(200));
    }
    monitor.Signal(SIGINT);
    const ChildResult result = monitor.Finish(Clock::now() + kDeadline);
    // Checked after the monitor has ended, so a failure shows its complete output.
    EXPECT_TRUE(seen) << result.out << result.err;
    EXPECT_EQ(result.err.find("chooses no driver"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace qbx::test
