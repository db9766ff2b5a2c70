// Frames and error reports of the library as logged frames; the bus-load bit
// counts.
#include <gtest/gtest.h>

#include "support/environment.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <qbxl2/requests.h>

#include "log/bus_load.h"
#include "log/request_frames.h"

namespace {

using qbx::log::ErrorFrameFor;
using qbx::log::LogFrame;
using qbx::log::LogTime;
namespace sc = qbx::log::socketcan;

// One report together with the frame ErrorFrameFor must build from it. The name is streamed into
// the failure messages, because gtest can only dump the raw bytes of a type it has no printer for.
struct ErrorRow {
    const char* name;
    uint8_t report[8];   // code, controller, sr, mr, rxerr, txerr, ecc, quota
    // Expected frame.id, without the error flag; CanId() is the value that adds sc::kErrFlag.
    uint32_t classes;
    // All eight expected data bytes. The counters change places on the way: the report holds rxerr
    // at 4 and txerr at 5, the frame holds txerr at 6 and rxerr at 7, so a report with 130, 200
    // ends in 200, 130.
    std::vector<uint8_t> data;
};

// In the sr byte the rows use 0x80 for bus-off, 0x40 for warning and 0x20 for passive. A counter
// of 96 gives a warning even with sr 0. The ecc byte splits into kind (top two bits), direction
// (0x20, set when receiving) and position (low five bits): 0xB9 is binary 10 1 11001, so stuff,
// receiving, position 0x19, while 0xC2 is 11 0 00010, so another kind of error, sending, position
// 0x02.
const ErrorRow kErrors[] = {
    {"bus-off", {1, 2, 0x80, 0, 0, 127, 0, 0}, sc::kErrBusOff | sc::kErrCnt, {0, 0, 0, 0, 0, 0, 127, 0}},
    {"warning by sr", {1, 2, 0x40, 0, 0, 100, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlTxWarning, 0, 0, 0, 0, 100, 0}},
    {"rx warning by counter", {1, 2, 0, 0, 96, 0, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlRxWarning, 0, 0, 0, 0, 0, 96}},
    {"passive, both counters", {1, 2, 0x60, 0, 130, 200, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlRxPassive | sc::kCrtlTxPassive, 0, 0, 0, 0, 200, 130}},
    {"passive bit without counters", {1, 2, 0x20, 0, 0, 0, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlRxPassive | sc::kCrtlTxPassive, 0, 0, 0, 0, 0, 0}},
    {"simulated error state", {1, 2, 0, 0x5A, 0, 104, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlTxWarning, 0, 0, 0, 0, 104, 0}},
    {"back to active", {1, 2, 0x0C, 0, 0, 0, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlActive, 0, 0, 0, 0, 0, 0}},
    {"off the bus (stopped)", {1, 2, 0x01, 0, 0, 0, 0, 0}, sc::kErrCrtl | sc::kErrCnt,
     {0, sc::kCrtlUnspecified, 0, 0, 0, 0, 0, 0}},
    {"bus error: bit, sending", {16, 2, 0, 0, 0, 8, 0x05, 3}, sc::kErrProt | sc::kErrBusError | sc::kErrCnt,
     {0, 0, sc::kProtBit | sc::kProtTx, 0x05, 0, 0, 8, 0}},
    {"bus error: stuff, receiving", {16, 2, 0, 0, 1, 0, 0xB9, 3}, sc::kErrProt | sc::kErrBusError | sc::kErrCnt,
     {0, 0, sc::kProtStuff, 0x19, 0, 0, 0, 1}},
    {"bus error: form", {16, 2, 0, 0, 0, 0, 0x7F, 0}, sc::kErrProt | sc::kErrBusError | sc::kErrCnt,
     {0, 0, sc::kProtForm, 0x1F, 0, 0, 0, 0}},
    {"bus error: other, sending", {16, 2, 0, 0, 0, 16, 0xC2, 0}, sc::kErrProt | sc::kErrBusError | sc::kErrCnt,
     {0, 0, sc::kProtTx, 0x02, 0, 0, 16, 0}},
    {"overrun", {2, 0, 0, 0, 0, 0, 0, 0}, sc::kErrCrtl, {0, sc::kCrtlRxOverflow, 0, 0, 0, 0, 0, 0}},
    {"receive queue full", {4, 0, 0, 0, 0, 0, 0, 0}, sc::kErrCrtl, {0, sc::kCrtlRxOverflow, 0, 0, 0, 0, 0, 0}},
    {"send queue full", {8, 0, 0, 0, 0, 0, 0, 0}, sc::kErrCrtl, {0, sc::kCrtlTxOverflow, 0, 0, 0, 0, 0, 0}},
    {"unknown code", {3, 0, 0, 0, 0, 0, 0, 0}, sc::kErrCrtl, {0, sc::kCrtlUnspecified, 0, 0, 0, 0, 0, 0}},
};

class ErrorFrames : public ::testing::TestWithParam<ErrorRow> {};

// Runs once for each row of kErrors. The checks are EXPECTs, so one wrong field does not hide the
// others of the same row.
TEST_P(ErrorFrames, CarryTheClassesOfWhatIsReported) {
    const ErrorRow& row = GetParam();
    LogFrame frame = ErrorFrameFor(row.report);
    EXPECT_TRUE(frame.error);
    EXPECT_EQ(frame.dlc, 8);
    EXPECT_EQ(frame.id, row.classes) << row.name;
    EXPECT_EQ(frame.CanId(), sc::kErrFlag | row.classes) << row.name;
    EXPECT_EQ(std::vector<uint8_t>(frame.data, frame.data + 8), row.data) << row.name;
}

INSTANTIATE_TEST_SUITE_P(Rows, ErrorFrames, ::testing::ValuesIn(kErrors));

// Local time stamps become UTC seconds, whatever the zone.
class LocalTime : public ::testing::Test {
protected:
    // TZ belongs to the whole process, so the fixture keeps the old value and TearDown puts it
    // back for the tests that run later.
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string, since the pointer from getenv may no longer be valid once the
        // variable is changed.
        saved_ = zone ? zone : "";
        // Tells a variable that was not set from one that was set to nothing; saved_ alone is the
        // same for both.
        hadZone_ = zone != nullptr;
        // A POSIX rule that needs no zone database. The sign counts westwards, so CET-1 is one
        // hour ahead of UTC; summer time runs from the last Sunday in March to the last Sunday in
        // October, 03:00.
        qbx::test::SetVariable("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        // Makes the C library take up the changed variable; needed after the restore in TearDown
        // too.
        tzset();
    }
    void TearDown() override {
        if (hadZone_) qbx::test::SetVariable("TZ", saved_.c_str());
        else qbx::test::UnsetVariable("TZ");
        tzset();
    }
    std::string saved_;
    bool hadZone_ = false;
};

TEST_F(LocalTime, StampsBecomeSecondsSince1970Utc) {
    const struct {
        // Year, month (1 to 12), day, hour, minute, second, millisecond, microsecond, in local
        // time.
        int fields[8];
        bool valid;
        int64_t seconds;
        // Both fractions in one number: 123 ms and 456 us give 123 * 1000 + 456 = 123456.
        uint32_t micros;
    } rows[] = {
        {{2004, 3, 15, 14, 5, 9, 123, 456}, true, 1079355909, 123456},   // 13:05:09 UTC, winter
        {{2004, 7, 1, 12, 0, 0, 0, 0}, true, 1088676000, 0},             // 10:00 UTC, summer
        {{2015, 7, 10, 8, 17, 32, 249, 713}, true, 1436509052, 249713},
        {{0, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0},
        {{2004, 13, 1, 0, 0, 0, 0, 0}, false, 0, 0},
        {{2004, 1, 1, 0, 0, 0, 1000, 0}, false, 0, 0},
    };
    // The 2015 row is in summer time, so 08:17:32 local is 06:17:32 UTC. The last three rows must
    // be refused: all fields zero, month 13, and 1000 milliseconds.
    for (const auto& row : rows) {
        const int* f = row.fields;
        // Starts with values no valid row expects, so a conversion that returns true without
        // writing its result is noticed.
        LogTime time{7, 7};
        EXPECT_EQ(qbx::log::LocalTimeToLog(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], &time), row.valid);
        // After a refusal only the return value counts; what is left in time is not part of the
        // contract tested here.
        if (!row.valid) continue;
        EXPECT_EQ(time.seconds, row.seconds) << f[0] << "-" << f[1];
        EXPECT_EQ(time.micros, row.micros);
    }
}

// Requests without a stamp are placed on the drivers' clock by the difference
// seen at the last stamped one.
TEST(TimeAligner, PlacesUnstampedRequestsOnTheDriversClock) {
    // Stamped takes the request's own stamp first and the present time second; Unstamped takes the
    // present time and returns it moved by the difference kept.
    qbx::log::TimeAligner aligner;
    EXPECT_EQ(aligner.Unstamped(LogTime{100, 500}).seconds, 100);   // nothing seen yet: now
    aligner.Stamped(LogTime{99, 700000}, LogTime{100, 200000});    // the drivers' clock is 0.5 s behind
    // 99.7 s against 100.2 s is a difference of -0.5 s, so 101.1 s must become 100.6 s. The
    // microseconds go below zero on the way (100000 - 500000) and have to borrow a second.
    LogTime placed = aligner.Unstamped(LogTime{101, 100000});
    EXPECT_EQ(placed.seconds, 100);
    EXPECT_EQ(placed.micros, 600000u);
    // The newer pair replaces the difference by -5 s. One second minus five would be negative, and
    // the result stops at 0.
    aligner.Stamped(LogTime{0, 0}, LogTime{5, 0});
    EXPECT_EQ(aligner.Unstamped(LogTime{1, 0}).seconds, 0);          // never before 1970
}

// Needs the LocalTime fixture because the fields of a request are local time; in another zone the
// expected seconds would differ.
TEST_F(LocalTime, RequestsKeepTheirFieldsOrTakeNow) {
    unsigned char data[3] = {1, 2, 0xFF};
    CCANRequest frame(0, 0x123, 0, 3, data, 0);
    frame.year = 2015, frame.month = 7, frame.day = 10, frame.hour = 8, frame.minute = 17;
    frame.second = 32, frame.millisecond = 249, frame.microsecond = 713;
    // RequestTime is handed 99 s as the present time, far from the request's own stamp, so the
    // result shows which of the two was used.
    LogFrame logged = qbx::log::FrameFor(frame, qbx::log::RequestTime(frame, LogTime{99, 1}));
    EXPECT_EQ(logged.time.seconds, 1436509052);
    EXPECT_EQ(logged.time.micros, 249713u);
    EXPECT_EQ(logged.id, 0x123u);
    EXPECT_FALSE(logged.ext);
    EXPECT_EQ(logged.dlc, 3);
    EXPECT_EQ(logged.data[2], 0xFF);

    // A remote frame asks for data and carries none: its length of 4 must survive although there
    // is no data pointer.
    CCANRequest remote(0, 0x1234ABCD, 1, 4, nullptr, 1);
    logged = qbx::log::FrameFor(remote, qbx::log::RequestTime(remote, LogTime{99, 1}));
    EXPECT_EQ(logged.time.seconds, 99);   // not stamped: now
    EXPECT_TRUE(logged.ext && logged.rtr);
    EXPECT_EQ(logged.dlc, 4);

    // The dataArea of an error request has the layout of ErrorRow::report, so byte 0 is the code
    // (16, a bus error) and byte 6 the ecc, whose position bits end up in data[3].
    CErrRequest error;
    error.dataArea[0] = 16;
    error.dataArea[6] = 0x05;
    logged = qbx::log::FrameFor(error, qbx::log::RequestTime(error, LogTime{42, 5}));
    EXPECT_TRUE(logged.error);
    EXPECT_EQ(logged.time.seconds, 42);
    EXPECT_EQ(logged.data[3], 0x05);
}

// A run of state reports and which of them are error frames, with the
// classes and controller byte of each frame.
struct StateRun {
    const char* name;
    std::vector<std::vector<uint8_t>> reports;   // code, controller, sr, mr, rxerr, txerr, ecc, quota
    // Runs parallel to reports: entry i is the expected frame.id for report i.
    std::vector<uint32_t> classes;               // 0: no error frame
    // Also parallel to reports. It is compared only where a frame is expected, so the 0 beside a
    // class of 0 is a filler, while the 0 beside a bus-off or protocol error is checked.
    std::vector<uint8_t> controller;
};

// The rows add state bits to this value: 0x4C is 0x0C with the warning bit 0x40, and 0x2C is 0x0C
// with the passive bit 0x20.
constexpr uint8_t kOnBus = 0x0C;           // sr: transmit buffer free and complete, on the bus
constexpr uint8_t kStopped = 0x0D;         // the same off the bus (reset mode)

// Code 1 reports are compared with the state before them: a clean first report or a clean stop
// gives nothing, leaving warning or passive gives one kCrtlActive frame, and leaving bus-off gives
// kErrRestarted without counters. Two kinds skip the comparison and give a frame every time here:
// bus errors (code 16), and the reports with mr 0x5A, which repeat unchanged in the last run.
const StateRun kStateRuns[] = {
    {"a clean bus switched on and off", {{1, 2, kOnBus, 0, 0, 0, 0, 0}, {1, 2, kStopped, 1, 0, 0, 0, 0}, {1, 2, kOnBus, 0, 0, 0, 0, 0}},
     {0, 0, 0}, {0, 0, 0}},
    {"warning, then back to active", {{1, 2, kOnBus, 0, 0, 0, 0, 0}, {1, 2, 0x4C, 0, 100, 0, 0, 0}, {1, 2, kOnBus, 0, 0, 0, 0, 0}, {1, 2, kOnBus, 0, 0, 0, 0, 0}},
     {0, sc::kErrCrtl | sc::kErrCnt, sc::kErrCrtl | sc::kErrCnt, 0}, {0, sc::kCrtlRxWarning, sc::kCrtlActive, 0}},
    {"passive, stopped, then active", {{1, 2, 0x2C, 0, 0, 130, 0, 0}, {1, 2, 0x0D, 1, 0, 0, 0, 0}, {1, 2, kOnBus, 0, 0, 0, 0, 0}},
     {sc::kErrCrtl | sc::kErrCnt, sc::kErrCrtl | sc::kErrCnt, 0}, {sc::kCrtlTxPassive, sc::kCrtlActive, 0}},
    {"bus-off, then restarted", {{1, 2, 0x81, 0, 0, 127, 0, 0}, {1, 2, kOnBus, 0, 0, 0, 0, 0}},
     {sc::kErrBusOff | sc::kErrCnt, sc::kErrRestarted}, {0, 0}},
    {"bus errors are always events", {{16, 2, kOnBus, 0, 0, 8, 0x99, 5}, {1, 2, kOnBus, 0, 0, 8, 0, 0}},
     {sc::kErrProt | sc::kErrBusError | sc::kErrCnt, 0}, {0, 0}},
    {"repeated warnings stay events", {{1, 2, 0, 0x5A, 0, 104, 0, 0}, {1, 2, 0, 0x5A, 0, 104, 0, 0}},
     {sc::kErrCrtl | sc::kErrCnt, sc::kErrCrtl | sc::kErrCnt}, {sc::kCrtlTxWarning, sc::kCrtlTxWarning}},
};

TEST(ErrorEvents, StateReportsAreErrorFramesOnlyWhereTheStateChanges) {
    for (const StateRun& run : kStateRuns) {
        // A new object for each run, since it remembers the last state and would carry it over
        // into the next run's first report.
        qbx::log::ErrorEvents events;
        for (size_t i = 0; i < run.reports.size(); ++i) {
            uint8_t report[8];
            for (int b = 0; b < 8; ++b) report[b] = run.reports[i][b];
            LogFrame frame;
            const bool event = events.Take(report, &frame);
            EXPECT_EQ(event, run.classes[i] != 0) << run.name << ", report " << i;
            // Without a frame there is nothing more to compare. The second condition covers an
            // unexpected frame, which the EXPECT above has reported without ending the loop.
            if (!event || run.classes[i] == 0) continue;
            EXPECT_TRUE(frame.error) << run.name << ", report " << i;
            EXPECT_EQ(frame.id, run.classes[i]) << run.name << ", report " << i;
            EXPECT_EQ(frame.data[sc::kErrCrtlByte], run.controller[i]) << run.name << ", report " << i;
        }
    }
}

// FD requests become FD frames (flags, every byte up to 64, the length code
// of their length) and FD frames become requests the same way back.
TEST(FdFrames, RequestsAndFramesBothWays) {
    // Each row goes request to frame to request. The wire column is what the length code can
    // express: 10 has no code of its own and becomes 12, and 200 is limited to 64.
    const struct {
        uint8_t brs, esi, ext;
        uint16_t len;
        unsigned wire;   // the frame's bytes
    } rows[] = {{1, 0, 0, 12, 12}, {0, 1, 1, 64, 64}, {1, 1, 0, 0, 0}, {0, 0, 0, 8, 8}, {1, 0, 0, 3, 3},
                // no FD length / above 64: cut to 64, padded with zeros up to the code's length
                {0, 0, 0, 10, 12}, {1, 0, 0, 200, 64}};
    for (const auto& row : rows) {
        CCANRequest request;
        request.id = row.ext ? 0x1ABCDEF0 : 0x123;
        request.ext = row.ext;
        request.fd = 1;
        request.brs = row.brs;
        request.esi = row.esi;
        request.len = row.len;
        // Fills the whole area, beyond len as well, with values that are not zero in the bytes
        // compared. For len 10 the request holds 11 and 12 in bytes 10 and 11, and the frame must
        // show zeros there, not those leftovers.
        for (size_t i = 0; i < sizeof request.dataArea; ++i) request.dataArea[i] = static_cast<uint8_t>(i + 1);
        const LogFrame frame = qbx::log::FrameFor(request, LogTime{7, 8});
        EXPECT_TRUE(frame.fd) << row.len;
        EXPECT_EQ(frame.brs, row.brs != 0);
        EXPECT_EQ(frame.esi, row.esi != 0);
        EXPECT_FALSE(frame.rtr);
        EXPECT_EQ(frame.id, request.id);
        // An ASSERT, because the loop and the memcmp below use this length as their bound.
        ASSERT_EQ(frame.WireLength(), row.wire) << row.len;
        for (unsigned i = 0; i < row.wire; ++i)
            EXPECT_EQ(frame.data[i], i < row.len ? i + 1 : 0u) << row.len << " byte " << i;
        CCANRequest back;
        qbx::log::FillRequest(frame, &back);
        EXPECT_EQ(back.fd, 1);
        EXPECT_EQ(back.brs, row.brs);
        EXPECT_EQ(back.esi, row.esi);
        EXPECT_EQ(back.ext, row.ext);
        EXPECT_EQ(back.id, request.id);
        // The way back yields the wire length, not the length first asked for: a request of 10
        // bytes returns as 12, its padding included.
        EXPECT_EQ(back.len, row.wire);
        EXPECT_EQ(std::memcmp(back.dataArea, frame.data, row.wire), 0);
    }
}

TEST(FdFrames, ClassicRequestsStayClassic) {
    CCANRequest request;
    request.id = 0x123;
    request.len = 12;   // above 8: only 8 are kept, as before
    // Bytes 8 to 11 are filled too, so data[8] staying 0 shows that the frame was cut and not
    // merely given a smaller dlc.
    for (size_t i = 0; i < 12; ++i) request.dataArea[i] = static_cast<uint8_t>(i + 1);
    const LogFrame frame = qbx::log::FrameFor(request, LogTime{});
    EXPECT_FALSE(frame.fd);
    EXPECT_EQ(frame.dlc, 8);
    EXPECT_EQ(frame.data[8], 0);
    LogFrame remote;
    remote.id = 0x7FF;
    remote.rtr = true;
    remote.dlc = 4;
    CCANRequest back;
    // The remote flag and the length come back, with fd left at 0.
    qbx::log::FillRequest(remote, &back);
    EXPECT_EQ(back.rtr, 1);
    EXPECT_EQ(back.len, 4);
    EXPECT_EQ(back.fd, 0);
}

TEST(BusLoad, FdFramesCountAllTheirBytes) {
    LogFrame fd;
    fd.fd = true;
    // In an FD frame dlc is a length code and not a byte count, so 64 cannot be stored as it is.
    fd.dlc = qbx::CanFdDlc(64);
    EXPECT_EQ(qbx::log::WorstCaseFrameBits(fd), qbx::log::FdFrameBits(false, 64));
    // Written out: 47 fixed bits, 512 data bits and at most (34 + 512 - 1) / 4 = 136 stuff bits,
    // 695 in all.
    EXPECT_EQ(qbx::log::FdFrameBits(false, 64), 47u + 512 + (34 + 512 - 1) / 4);
}

TEST(BusLoad, WorstCaseBitsAsCanbusloadCountsThem) {
    // Standard frames take 47 + 8n bits plus (34 + 8n - 1) / 4 stuff bits, rounded down: 8 bytes
    // give 111 + 24 = 135. Extended ones take 67 + 8n plus (54 + 8n - 1) / 4: 8 bytes give 131 +
    // 29 = 160. Remote frames count as empty whatever their length, hence 55 for a length of 8.
    const struct {
        bool ext, rtr;
        uint8_t len;
        uint32_t bits;
    } rows[] = {
        {false, false, 0, 55}, {false, false, 1, 65}, {false, false, 8, 135},
        {true, false, 0, 80},  {true, false, 8, 160}, {false, true, 8, 55},
        {true, true, 4, 80},
    };
    for (const auto& row : rows)
        EXPECT_EQ(qbx::log::WorstCaseFrameBits(row.ext, row.rtr, row.len), row.bits)
            << row.ext << row.rtr << int(row.len);
    // An error frame is a report and not traffic, so it adds no bits although its dlc is 8.
    LogFrame error;
    error.error = true;
    error.dlc = 8;
    EXPECT_EQ(qbx::log::WorstCaseFrameBits(error), 0u);
    // Bits seen, seconds, bit rate: 250000 bits in one second at 500000 bit/s is half the
    // capacity.
    EXPECT_DOUBLE_EQ(qbx::log::BusLoadPercent(250000, 1.0, 500000), 50.0);
    // An interval of zero gives 0 and not a division by zero.
    EXPECT_DOUBLE_EQ(qbx::log::BusLoadPercent(1, 0, 500000), 0.0);
}

}  // namespace
