// The per-identifier table of `qbx stats`, its bus health from error reports,
// and the plain and terminal forms of a snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "id_stats.h"
#include "stats_recorder.h"
#include "stats_view.h"

namespace qbx::tool {
namespace {

CanFrame Frame(uint32_t id, bool ext, std::vector<uint8_t> data, bool rtr = false) {
    CanFrame frame;
    frame.id = id;
    frame.ext = ext;
    frame.rtr = rtr;
    frame.dlc = static_cast<uint8_t>(data.size());
    for (size_t i = 0; i < data.size() && i < CanFrame::kMaxData; ++i) frame.data[i] = data[i];
    return frame;
}

struct ChangeCase {
    const char* name;
    std::vector<uint8_t> before;
    std::vector<uint8_t> now;
    uint8_t marks;
};

TEST(ChangedBytes, MarksEachByteThatDiffersOrIsNew) {
    const ChangeCase cases[] = {
        {"same", {0x11, 0x22}, {0x11, 0x22}, 0x00},
        {"second differs", {0x11, 0x22}, {0x11, 0x23}, 0x02},
        {"all differ", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}, 0xFF},
        {"grew by two", {0x11}, {0x11, 0x00, 0x33}, 0x06},
        {"shrank", {0x11, 0x22, 0x33}, {0x11}, 0x00},
        {"from nothing", {}, {0xAA}, 0x01},
        {"to nothing", {0xAA}, {}, 0x00},
        {"first and last", {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 1}, 0x81},
    };
    for (const ChangeCase& row : cases) {
        EXPECT_EQ(ChangedBytes(row.before.data(), static_cast<uint8_t>(row.before.size()), row.now.data(),
                               static_cast<uint8_t>(row.now.size())),
                  row.marks)
            << row.name;
    }
}

// Frames in order and what the one identifier's row shows after each.
struct Step {
    CanFrame frame;
    int64_t micros;
    uint8_t changed;
    int64_t period;
    uint64_t count;
};

TEST(IdStatsTable, KeepsTheLastBytesTheirChangesAndThePeriodPerIdentifier) {
    const Step steps[] = {
        {Frame(0x100, false, {0x11, 0x22}), 1000, 0x00, -1, 1},      // first: nothing to compare
        {Frame(0x100, false, {0x11, 0x23}), 31000, 0x02, 30000, 2},
        {Frame(0x100, false, {0x11, 0x23}), 61000, 0x00, 30000, 3},  // marks last one frame
        {Frame(0x100, false, {0x10, 0x23, 0x01}), 71000, 0x05, 10000, 4},
        {Frame(0x100, false, {}, true), 72000, 0x00, 1000, 5},       // remote: no data, no marks
        {Frame(0x100, false, {0x10}), 73000, 0x00, 1000, 6},         // after a remote frame
    };
    IdStatsTable table(0);
    for (const Step& step : steps) {
        table.Add(step.frame, step.micros);
        const std::vector<IdRow> rows = table.Snapshot(step.micros);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].changed, step.changed) << step.count;
        EXPECT_EQ(rows[0].periodMicros, step.period) << step.count;
        EXPECT_EQ(rows[0].count, step.count);
        EXPECT_EQ(rows[0].len, step.frame.dlc);
        EXPECT_EQ(rows[0].rtr, step.frame.rtr);
        for (int i = 0; i < step.frame.dlc && !step.frame.rtr; ++i) EXPECT_EQ(rows[0].data[i], step.frame.data[i]);
    }
}

TEST(IdStatsTable, KeepsStandardAndExtendedApartStandardFirst) {
    IdStatsTable table(0);
    table.Add(Frame(0x123, true, {1}), 10);
    table.Add(Frame(0x123, false, {2}), 20);
    table.Add(Frame(0x7FF, false, {3}), 30);
    table.Add(Frame(0x100, true, {4}), 40);
    table.Add(Frame(0x123, false, {5}), 50);
    const std::vector<IdRow> rows = table.Snapshot(100);
    ASSERT_EQ(rows.size(), 4u);
    const std::string expected[] = {"123", "7FF", "00000100", "00000123"};
    const uint64_t counts[] = {2, 1, 1, 1};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(IdText(rows[i].key), expected[i]);
        EXPECT_EQ(rows[i].count, counts[i]) << expected[i];
    }
    EXPECT_EQ(rows[0].data[0], 5);
    EXPECT_EQ(rows[0].changed, 0x01);   // 02 -> 05; the extended 0x123 is another identifier
}

// An FD frame's row holds its 64 bytes; a change in the last one is marked.
TEST(IdStatsTable, FdFramesKeepEveryByte) {
    IdStatsTable table(0);
    CanFrame fd;
    fd.id = 0x123;
    fd.fd = true;
    fd.dlc = CanFdDlc(64);
    for (unsigned i = 0; i < 64; ++i) fd.data[i] = static_cast<uint8_t>(i);
    table.Add(fd, 10);
    fd.data[63] = 0xEE;
    table.Add(fd, 20);
    const std::vector<IdRow> rows = table.Snapshot(100);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].len, 64);
    EXPECT_EQ(rows[0].data[62], 62);
    EXPECT_EQ(rows[0].data[63], 0xEE);
    EXPECT_EQ(rows[0].changed, uint64_t{1} << 63);
}

TEST(IdStatsTable, RatesCoverTheTimeSinceThePreviousSnapshot) {
    IdStatsTable table(0);
    for (int i = 0; i < 10; ++i) table.Add(Frame(0x1, false, {}), i * 100000);   // 10 in the first second
    EXPECT_DOUBLE_EQ(table.Snapshot(1000000)[0].rate, 10.0);
    table.Add(Frame(0x1, false, {}), 1100000);
    EXPECT_DOUBLE_EQ(table.Snapshot(1500000)[0].rate, 2.0);   // 1 in half a second
    EXPECT_DOUBLE_EQ(table.Snapshot(2500000)[0].rate, 0.0);
}

TEST(IdStatsTable, CountsFramesOfIdentifiersBeyondItsCapacity) {
    IdStatsTable table(0, 2);
    for (uint32_t id : {1u, 2u, 3u, 1u, 4u}) table.Add(Frame(id, false, {}), 0);
    EXPECT_EQ(table.Size(), 2u);
    EXPECT_EQ(table.OtherFrames(), 2u);
    EXPECT_EQ(table.Snapshot(1)[0].count, 2u);
}

struct ReportCase {
    const char* name;
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    const char* state;
    bool countersKnown;
    uint8_t rxerr;
    uint8_t txerr;
    uint64_t busErrors;
    uint64_t overruns;
};

TEST(BusHealth, FollowsTheErrorReports) {
    const ReportCase cases[] = {
        {"active", {QBX_ERROR_STATE, 2, 0x00, 0, 3, 4, 0, 0}, "error-active", true, 3, 4, 0, 0},
        {"warning", {QBX_ERROR_STATE, 2, QBX_SR_ERROR_WARNING, 0, 96, 0, 0, 0}, "error-warning", true, 96, 0, 0, 0},
        {"passive", {QBX_ERROR_STATE, 2, QBX_SR_ERROR_PASSIVE | QBX_SR_ERROR_WARNING, 0, 0, 130, 0, 0},
         "error-passive", true, 0, 130, 0, 0},
        {"bus-off", {QBX_ERROR_STATE, 2, QBX_SR_BUS_OFF | QBX_SR_OFF_BUS, 0, 0, 255, 0, 0}, "bus-off", true, 0,
         255, 0, 0},
        {"bus error", {QBX_ERROR_BUS, 2, 0, 0, 1, 8, 0x1B, 5}, "error-active", true, 1, 8, 1, 0},
        {"overrun", {QBX_ERROR_OVERRUN, 0, 0, 0, 0, 0, 0, 0}, "error-active", false, 0, 0, 0, 1},
        {"queue full", {QBX_ERROR_TX_QUEUE_FULL, 0, 0, 0, 0, 0, 0, 0}, "error-active", false, 0, 0, 0, 1},
        {"unknown code", {0x55, 0, 0, 0, 7, 7, 0, 0}, "error-active", false, 0, 0, 0, 0},
    };
    for (const ReportCase& row : cases) {
        BusHealth health;
        TakeErrorReport(row.report, &health);
        EXPECT_STREQ(health.state, row.state) << row.name;
        EXPECT_EQ(health.countersKnown, row.countersKnown) << row.name;
        EXPECT_EQ(health.rxerr, row.rxerr) << row.name;
        EXPECT_EQ(health.txerr, row.txerr) << row.name;
        EXPECT_EQ(health.busErrors, row.busErrors) << row.name;
        EXPECT_EQ(health.overruns, row.overruns) << row.name;
        EXPECT_EQ(health.reports, 1u) << row.name;
    }
}

// Two identifiers after two frames of 0x100 and one remote frame.
StatsSnapshot TwoIdSnapshot() {
    IdStatsTable table(0);
    table.Add(Frame(0x100, false, {0x11, 0x22}), 0);
    table.Add(Frame(0x100, false, {0x11, 0x23}), 30100);
    table.Add(Frame(0x1234ABCD, true, {}, true), 40000);
    StatsSnapshot snapshot;
    snapshot.seconds = 2;
    snapshot.intervalSeconds = 1;
    snapshot.rows = table.Snapshot(1000000);
    snapshot.frames = 3;
    snapshot.intervalBits = 6250;
    snapshot.statusKnown = true;
    return snapshot;
}

TEST(StatsView, PlainLinesGiveEachFieldAsKeyAndValue) {
    const std::vector<std::string> lines = PlainSnapshotLines(TwoIdSnapshot(), ViewContext{"demo0", 500000});
    const std::vector<std::string> expected = {
        "stats time=2.00 load=1.25 frames=3 ids=2 other=0 state=error-active rxerr=- txerr=- buserrors=0 "
        "overruns=0 bus=available",
        "id=100 count=2 rate=2.0 period_ms=30.1 len=2 data=11.23 changed=-+",
        "id=1234ABCD count=1 rate=1.0 period_ms=- len=0 data=R changed=",
    };
    EXPECT_EQ(lines, expected);
}

TEST(StatsView, TerminalScreenMarksTheChangedBytesAndRedrawsInPlace) {
    const std::string screen = TerminalScreen(TwoIdSnapshot(), ViewContext{"demo0", 500000}, 24, 80);
    EXPECT_EQ(screen.rfind("\033[H", 0), 0u);
    EXPECT_NE(screen.find("[2]  11 " + std::string(kMarkOn) + "23" + kMarkOff), std::string::npos) << screen;
    EXPECT_NE(screen.find("1234ABCD"), std::string::npos);
    EXPECT_NE(screen.find("[0]  remote request"), std::string::npos);
    EXPECT_NE(screen.find("load 1.25 %"), std::string::npos);
    EXPECT_EQ(screen.substr(screen.size() - 3), "\033[J");   // no final newline: WriteLine adds it
}

TEST(StatsView, TerminalScreenSaysHowManyIdentifiersDidNotFit) {
    IdStatsTable table(0);
    for (uint32_t id = 0; id < 10; ++id) table.Add(Frame(id, false, {}), 0);
    StatsSnapshot snapshot;
    snapshot.rows = table.Snapshot(1);
    const std::string screen = TerminalScreen(snapshot, ViewContext{"demo0", 500000}, 8, 80);
    size_t lines = 1;
    for (char c : screen) lines += c == '\n';
    EXPECT_EQ(lines, 7u) << screen;   // and the newline after it: 8
    EXPECT_NE(screen.find("... 8 more identifiers"), std::string::npos) << screen;
}

TEST(StatsView, LinesAreCutToTheTerminalsWidthMarksTakingNoRoom) {
    const std::string on = kMarkOn, off = kMarkOff;
    const struct {
        std::string line;
        int columns;
        std::string fitted;
    } cases[] = {
        {"123   [2]  11 22", 80, "123   [2]  11 22"},
        {"123   [2]  11 22", 5, "123  "},
        {"11 " + on + "22" + off + " 33", 8, "11 " + on + "22" + off + " 33"},
        {"11 " + on + "22" + off + " 33", 4, "11 " + on + "2" + off},   // the mark ends where the line is cut
        {"11 " + on + "22" + off + " 33", 3, "11 " + on + off},
        {"", 10, ""},
    };
    for (const auto& row : cases) EXPECT_EQ(FitWidth(row.line, row.columns), row.fitted) << row.line;
    const std::string screen = TerminalScreen(TwoIdSnapshot(), ViewContext{"demo0", 500000}, 24, 20);
    size_t start = 0;
    for (size_t end = screen.find('\n'); end != std::string::npos; start = end + 1, end = screen.find('\n', start)) {
        std::string visible;
        const std::string line = screen.substr(start, end - start);
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\033') i = line.find_first_of("mHKJ", i);
            else visible += line[i];
        }
        EXPECT_LE(visible.size(), 20u) << line;
    }
}

}  // namespace
}  // namespace qbx::tool
