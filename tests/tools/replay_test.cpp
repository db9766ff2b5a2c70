// qbx replay: loading logs, the replay schedule, and replays onto an emulated
// PeliCAN board's bus (observed by a monitor node on that bus) and onto a
// FullCAN board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <condition_variable>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include "drivers/fcan/fcan_test_support.h"
#include "pcan_board.h"
#include "replay.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using qbx::log::LogFrame;
using qbx::tool::LogScan;
using qbx::tool::ReplayCounts;
using qbx::tool::ReplayReports;
using qbx::tool::ReplayOptions;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

// A log text in a temporary file.
class LogFile {
public:
    // Rewinding lets the reader start at the first line instead of at the end of what was just
    // written. When no temporary file can be made, file_ stays null and LoadText reports it.
    explicit LogFile(const std::string& text) : file_(std::tmpfile()) {
        if (file_) {
            std::fwrite(text.data(), 1, text.size(), file_);
            std::rewind(file_);
        }
    }
    // Closing is enough to clean up, because a file from tmpfile is removed when it is closed.
    ~LogFile() {
        if (file_) std::fclose(file_);
    }
    // Lends the stream; the LogFile still closes it, so it must outlive the use.
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

// Records the deadlines the replay asks for without waiting.
class SchedulePacer : public qbx::tool::ReplayPacer {
public:
    void Start() override {}
    bool WaitUntil(microseconds offset) override {
        offsets.push_back(offset);
        return true;
    }
    bool Stopped() override { return false; }

    std::vector<microseconds> offsets;
};

// Takes every frame and keeps it.
class TakingTarget : public qbx::tool::ReplayTarget {
public:
    long Send(const LogFrame& frame) override {
        frames.push_back(frame);
        return 0;
    }
    std::vector<LogFrame> frames;
};

ReplayOptions NoTiming() {
    ReplayOptions options;
    options.timing = false;
    return options;
}

// A log scanned for replay, its file kept open for the replay.
struct Loaded {
    std::shared_ptr<LogFile> file;
    bool ok = false;
    LogScan scan;
    std::vector<std::string> problems;
    std::string error;

    ReplayCounts Replay(const ReplayOptions& options, qbx::tool::ReplayTarget& target,
                        qbx::tool::ReplayPacer& pacer, const ReplayReports& reports = {}) const {
        return qbx::tool::ReplayFrames(file->get(), scan, options, target, pacer, reports);
    }
    // The frames one loop sends.
    std::vector<LogFrame> Frames() const {
        TakingTarget target;
        SchedulePacer pacer;
        Replay(NoTiming(), target, pacer);
        return target.frames;
    }
};

Loaded LoadText(const std::string& text, const std::string& interface = "") {
    Loaded loaded;
    loaded.file = std::make_shared<LogFile>(text);
    EXPECT_NE(loaded.file->get(), nullptr);
    loaded.ok = qbx::tool::ScanReplayLog(loaded.file->get(), "run.log", interface, &loaded.scan, &loaded.problems,
                                         &loaded.error);
    return loaded;
}

// One line for each case the loader tells apart: a data frame on can0, a frame on can1, an error
// frame, a CAN FD frame, an unreadable line and an extended remote frame of length 3.
const char kTwoInterfaces[] =
    "(10.000000) can0 123#11\n"
    "(10.100000) can1 456#22\n"
    "(10.200000) can0 20000040#0000000000000000\n"
    "(10.300000) can0 123##1AA\n"
    "not a line\n"
    "(10.400000) can0 1ABCDEF0#R3\n";

TEST(ReplayLoad, SeveralInterfacesNeedAChoice) {
    Loaded loaded = LoadText(kTwoInterfaces);
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.error, "the log holds frames of several interfaces (can0, can1): choose one with --interface NAME");
}

TEST(ReplayLoad, TheChosenInterfaceWithCountsOfWhatIsSkipped) {
    Loaded loaded = LoadText(kTwoInterfaces, "can0");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.scan.frames, 2u);
    const std::vector<LogFrame> frames = loaded.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 0x123u);
    EXPECT_TRUE(frames[1].rtr && frames[1].ext);
    EXPECT_EQ(frames[1].dlc, 3);
    TakingTarget target;
    SchedulePacer pacer;
    for (const qbx::tool::SkipCounts& skipped : {loaded.scan.skipped, loaded.Replay(NoTiming(), target, pacer).skipped}) {
        EXPECT_EQ(skipped.badLines, 1u);
        EXPECT_EQ(skipped.fdFrames, 1u);
        EXPECT_EQ(skipped.errorFrames, 1u);
        EXPECT_EQ(skipped.otherInterfaces, 1u);
    }
    EXPECT_EQ(loaded.problems,
              (std::vector<std::string>{"run.log:5: the line does not begin with '(' and a time stamp"}));
}

TEST(ReplayLoad, RefusesLogsWithNothingToSend) {
    // In order: an empty log, only unreadable lines, only error frames, and an interface that does
    // not occur. The last two must say more than that there is nothing to send.
    const struct {
        const char* text;
        const char* interface;
        const char* error;
    } rows[] = {
        {"", "", "no frames to replay"},
        {"junk\n", "", "no frames to replay"},
        {"(1.000000) can0 20000040#0000000000000000\n", "", "no frames to replay (error frames are not sent)"},
        {"(1.000000) can0 123#11\n", "vcan9", "the log holds no frames of interface 'vcan9' (it has can0)"},
    };
    for (const auto& row : rows) {
        Loaded loaded = LoadText(row.text, row.interface);
        EXPECT_FALSE(loaded.ok) << row.text;
        EXPECT_EQ(loaded.error, row.error) << row.text;
    }
}

TEST(ReplayLoad, ReportsOnlyTheFirstBadLines) {
    std::string text;
    for (int i = 0; i < 25; ++i) text += "bad\n";
    text += "(1.000000) can0 123#11\n";
    Loaded loaded = LoadText(text);
    ASSERT_TRUE(loaded.ok);
    EXPECT_EQ(loaded.scan.skipped.badLines, 25u);
    ASSERT_EQ(loaded.problems.size(), qbx::tool::kMaxReportedLines);
    EXPECT_EQ(loaded.problems.back().substr(0, 11), "run.log:10:");
}

// A log read once as it comes (a pipe): the frames go out as they are read,
// with the same rules for interfaces, bad lines and what cannot be sent.
TEST(ReplayStream, SendsTheFramesAsTheyAreRead) {
    const struct {
        const char* name;
        std::string text;
        const char* interface;
        std::vector<uint32_t> sent;
        std::vector<int64_t> offsets;
        std::string error;
        std::vector<std::string> problems;
        uint64_t otherInterfaces;
    } rows[] = {
        {"chosen interface", kTwoInterfaces, "can0", {0x123, 0x1ABCDEF0}, {0, 400000}, "",
         {"run.log:5: the line does not begin with '(' and a time stamp"}, 1},
        {"a second interface without a choice", kTwoInterfaces, "", {0x123}, {0},
         "the log holds frames of several interfaces (can0, can1): choose one with --interface NAME", {}, 1},
        {"nothing readable", "junk\n", "", {}, {}, "no frames to replay",
         {"run.log:1: the line does not begin with '(' and a time stamp"}, 0},
        {"error frames only", "(1.000000) can0 20000040#0000000000000000\n", "", {}, {},
         "no frames to replay (error frames are not sent)", {}, 0},
        {"interface not in the log", "(1.000000) can0 123#11\n", "vcan9", {}, {},
         "the log holds no frames of interface 'vcan9' (it has can0)", {}, 1},
    };
    for (const auto& row : rows) {
        LogFile file(row.text);
        ASSERT_NE(file.get(), nullptr);
        ReplayOptions options;
        options.interface = row.interface;
        TakingTarget target;
        SchedulePacer pacer;
        std::vector<std::string> problems;
        ReplayReports reports;
        reports.problem = [&problems](const std::string& problem) { problems.push_back(problem); };
        LogScan scan;
        std::string error;
        ReplayCounts counts =
            qbx::tool::ReplayStream(file.get(), "run.log", options, target, pacer, reports, &scan, &error);
        std::vector<uint32_t> sent;
        for (const LogFrame& frame : target.frames) sent.push_back(frame.id);
        EXPECT_EQ(sent, row.sent) << row.name;
        EXPECT_EQ(counts.sent, row.sent.size()) << row.name;
        std::vector<microseconds> offsets;
        for (int64_t offset : row.offsets) offsets.push_back(microseconds(offset));
        EXPECT_EQ(pacer.offsets, offsets) << row.name;
        EXPECT_EQ(error, row.error) << row.name;
        EXPECT_EQ(problems, row.problems) << row.name;
        EXPECT_EQ(counts.skipped.otherInterfaces, row.otherInterfaces) << row.name;
    }
}

// However many interface names a log holds, a few are kept for the messages.
// Takes every frame, CAN FD ones too (a device that carries FD).
class FdTakingTarget : public TakingTarget {
public:
    bool TakesFd(size_t) override { return true; }
};

const char kFdLog[] =
    "(1.000000) can0 123#11\n"
    "(1.100000) can0 123##1AABBCC\n"
    "(1.200000) can0 1ABCDEF0##3"
    "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
    "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F\n"
    "(1.300000) can0 7FF#R2\n";

TEST(ReplayFd, SentWhereTheTargetCarriesFdElseCountedAndSkipped) {
    Loaded loaded = LoadText(kFdLog);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.scan.frames, 2u);
    EXPECT_EQ(loaded.scan.fdFrames, 2u);
    EXPECT_EQ(loaded.scan.skipped.fdFrames, 2u);
    ReplayOptions options = NoTiming();
    options.loops = 2;
    SchedulePacer pacer;
    FdTakingTarget fd;
    ReplayCounts counts = loaded.Replay(options, fd, pacer);
    EXPECT_EQ(counts.sent, 8u);
    EXPECT_EQ(counts.skipped.fdFrames, 0u);
    ASSERT_EQ(fd.frames.size(), 8u);
    EXPECT_TRUE(fd.frames[1].fd && fd.frames[1].brs && !fd.frames[1].esi);
    EXPECT_EQ(fd.frames[1].WireLength(), 3u);
    EXPECT_EQ(fd.frames[1].data[2], 0xCC);
    EXPECT_TRUE(fd.frames[2].fd && fd.frames[2].ext && fd.frames[2].brs && fd.frames[2].esi);
    ASSERT_EQ(fd.frames[2].WireLength(), 64u);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(fd.frames[2].data[i], i);
    TakingTarget classic;
    counts = loaded.Replay(options, classic, pacer);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.skipped.fdFrames, 4u);   // over both loops
    for (const LogFrame& frame : classic.frames) EXPECT_FALSE(frame.fd);
}

// FD frames keep the log's timing: their times count for the first frame and
// the span.
TEST(ReplayFd, TimingCountsTheFdFrames) {
    Loaded loaded = LoadText("(5.000000) can0 123##0\n(5.250000) can0 123#11\n(5.500000) can0 123##111\n");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    EXPECT_EQ(loaded.scan.firstMicros, 5000000);
    EXPECT_EQ(loaded.scan.spanMicros, 500000);
    SchedulePacer pacer;
    TakingTarget classic;
    ReplayOptions options;
    loaded.Replay(options, classic, pacer);
    EXPECT_EQ(pacer.offsets, (std::vector<microseconds>{microseconds(250000)}));
}

// A log of FD frames alone on a classic target: nothing is sent, each loop
// counts them, and a replay without end still ends (nothing could be sent).
TEST(ReplayFd, OnlyFdFramesOnAClassicTargetEnd) {
    Loaded loaded = LoadText("(1.000000) can0 123##1AA\n(1.000001) can0 124##0\n");
    ASSERT_TRUE(loaded.ok) << loaded.error;
    ReplayOptions options = NoTiming();
    options.loops = 0;
    SchedulePacer pacer;
    TakingTarget classic;
    ReplayCounts counts = loaded.Replay(options, classic, pacer);
    EXPECT_EQ(counts.sent, 0u);
    EXPECT_EQ(counts.skipped.fdFrames, 2u);
    EXPECT_TRUE(classic.frames.empty());
}

TEST(ReplayFd, AStreamCountsTheFdFramesItSkips) {
    for (bool takesFd : {false, true}) {
        LogFile file(kFdLog);
        ASSERT_NE(file.get(), nullptr);
        FdTakingTarget fd;
        TakingTarget classic;
        qbx::tool::ReplayTarget& target = takesFd ? static_cast<qbx::tool::ReplayTarget&>(fd) : classic;
        SchedulePacer pacer;
        LogScan scan;
        std::string error;
        ReplayCounts counts =
            qbx::tool::ReplayStream(file.get(), "run.log", NoTiming(), target, pacer, {}, &scan, &error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(counts.sent, takesFd ? 4u : 2u);
        EXPECT_EQ(counts.skipped.fdFrames, takesFd ? 0u : 2u);
    }
}

TEST(ReplayLoad, ManyInterfacesAreListedInPart) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "(1.000000) if" + std::to_string(i) + " 123#11\n";
    const struct {
        const char* interface;
        bool ok;
        const char* error;
        uint64_t otherInterfaces;
    } rows[] = {
        {"", false,
         "the log holds frames of several interfaces (if0, if1, if2, if3, if4, if5, if6, if7 and others): "
         "choose one with --interface NAME", 999},
        {"vcan9", false,
         "the log holds no frames of interface 'vcan9' (it has if0, if1, if2, if3, if4, if5, if6, if7 and others)",
         1000},
        {"if999", true, "", 999},
    };
    for (const auto& row : rows) {
        Loaded loaded = LoadText(text, row.interface);
        EXPECT_EQ(loaded.ok, row.ok) << row.interface;
        EXPECT_EQ(loaded.error, row.error) << row.interface;
        EXPECT_EQ(loaded.scan.skipped.otherInterfaces, row.otherInterfaces) << row.interface;
    }
    Loaded chosen = LoadText(text, "if999");
    EXPECT_EQ(chosen.scan.frames, 1u);
    EXPECT_EQ(chosen.Frames().size(), 1u);
}

TEST(ReplaySchedule, OffsetsScaleWithTheSpeed) {
    // The result is (offset + round * span) / speed. The second row gives (100000 + 1 * 300000) /
    // 2 = 200000 microseconds, and speed 0.5 doubles 100000 to 200000. A frame stamped before the
    // first one would get a negative offset and is sent at 0 instead.
    EXPECT_EQ(qbx::tool::ReplayOffset(300000, 300000, 0, 2.0), microseconds(150000));
    EXPECT_EQ(qbx::tool::ReplayOffset(100000, 300000, 1, 2.0), microseconds(200000));
    EXPECT_EQ(qbx::tool::ReplayOffset(100000, 300000, 0, 0.5), microseconds(200000));
    EXPECT_EQ(qbx::tool::ReplayOffset(-5, 300000, 0, 1.0), microseconds(0));
}

struct Schedule {
    bool loaded = false;
    std::string error;
    std::vector<std::string> problems;
    std::vector<microseconds> offsets;
    std::vector<size_t> cutLines;      // where a deadline was cut (reported once)
};

Schedule ScheduleOf(const std::string& text, const ReplayOptions& options) {
    Schedule schedule;
    Loaded loaded = LoadText(text);
    schedule.loaded = loaded.ok;
    schedule.error = loaded.error;
    schedule.problems = loaded.problems;
    if (!loaded.ok) return schedule;
    SchedulePacer pacer;
    TakingTarget target;
    ReplayReports reports;
    reports.deadlineCut = [&schedule](size_t line) { schedule.cutLines.push_back(line); };
    loaded.Replay(options, target, pacer, reports);
    schedule.offsets = pacer.offsets;
    return schedule;
}

constexpr int64_t kSecond = 1000000;
constexpr int64_t kMaxOffset = qbx::tool::kMaxReplayOffset.count();
const char kHugeStamp[] = "the time stamp is too large (9223372036854.775807 seconds at most)";

// Time stamps whose microseconds do not fit a 64-bit count are bad lines;
// deadlines beyond the replay's clock are cut to its limit, and said so once;
// a loop starts where the one before ended, at the latest time of the log.
TEST(ReplaySchedule, StampsAndDeadlinesBeyondTheClock) {
    const struct {
        const char* name;
        const char* text;
        double speed;
        uint32_t loops;
        std::vector<std::string> problems;
        std::vector<int64_t> offsets;
        std::vector<size_t> cutLines;
    } rows[] = {
        {"18-digit stamp", "(999999999999999999.000000) x 123#11\n(1.000000) x 124#22\n(1.500000) x 125#33\n", 1, 1,
         {std::string("run.log:1: ") + kHugeStamp}, {0, kSecond / 2}, {}},
        {"stamp just past the limit", "(1.000000) x 123#11\n(9223372036854.775808) x 124#22\n", 1, 1,
         {std::string("run.log:2: ") + kHugeStamp}, {0}, {}},
        {"stamp at the limit", "(0.000000) x 123#11\n(9223372036854.775807) x 124#22\n(9223372036854.775807) x 001#\n",
         1, 1, {}, {0, kMaxOffset, kMaxOffset}, {2}},
        {"gap of 9.3e12 s", "(1.000000) x 123#11\n(9300000000001.000000) x 124#22\n", 1, 1,
         {std::string("run.log:2: ") + kHugeStamp}, {0}, {}},
        {"gap beyond the clock", "(0.000000) x 123#11\n(9000000000000.000000) x 124#22\n", 1, 1, {},
         {0, kMaxOffset}, {2}},
        {"huge span at a tiny speed", "(0.000000) x 001#\n(100.000000) x 002#\n", 1e-12, 1, {}, {0, kMaxOffset}, {2}},
        {"loops of a huge span", "(0.000000) x 001#\n(3000000000000.000000) x 002#\n", 1, 3, {},
         {0, kMaxOffset, kMaxOffset, kMaxOffset, kMaxOffset, kMaxOffset}, {2}},
        {"last frame before the latest, looped", "(1.000000) x 001#\n(3.000000) x 002#\n(2.000000) x 003#\n", 1, 2, {},
         {0, 2 * kSecond, 2 * kSecond, 2 * kSecond, 4 * kSecond, 4 * kSecond}, {}},
        {"a step back before the first frame", "(5.000000) x 001#\n(4.000000) x 002#\n(6.000000) x 003#\n", 2, 2, {},
         {0, 0, kSecond / 2, kSecond / 2, kSecond / 2, kSecond}, {}},
    };
    for (const auto& row : rows) {
        ReplayOptions options;
        options.speed = row.speed;
        options.loops = row.loops;
        Schedule schedule = ScheduleOf(row.text, options);
        ASSERT_TRUE(schedule.loaded) << row.name << ": " << schedule.error;
        EXPECT_EQ(schedule.problems, row.problems) << row.name;
        std::vector<microseconds> offsets;
        for (int64_t offset : row.offsets) offsets.push_back(microseconds(offset));
        EXPECT_EQ(schedule.offsets, offsets) << row.name;
        EXPECT_EQ(schedule.cutLines, row.cutLines) << row.name;
    }
}

TEST(ReplaySchedule, OffsetsBeyondTheClockAreCut) {
    const struct {
        int64_t sinceFirst, span;
        uint64_t loop;
        double speed;
        int64_t offset;
    } rows[] = {
        {INT64_MAX, INT64_MAX, 0, 1.0, kMaxOffset},
        {INT64_MAX, INT64_MAX, 1000000000, 1e-300, kMaxOffset},
        {100 * kSecond, 100 * kSecond, 0, 1e-12, kMaxOffset},
        {kMaxOffset, 0, 0, 1.0, kMaxOffset},
        {kMaxOffset - 1, 0, 0, 1.0, kMaxOffset - 1},
        {kSecond, kSecond, 2, 1.0, 3 * kSecond},
    };
    for (const auto& row : rows)
        EXPECT_EQ(qbx::tool::ReplayOffset(row.sinceFirst, row.span, row.loop, row.speed), microseconds(row.offset))
            << row.sinceFirst << " " << row.span << " " << row.loop << " " << row.speed;
}

// Records the deadlines the replay asks for, then waits for real.
class RecordingPacer : public qbx::tool::ReplayPacer {
public:
    // The time is taken before the inner pacer starts. Taken afterwards, it could lie later than
    // the pacer's own start, and a correct replay might seem to finish too early.
    void Start() override {
        start_ = Clock::now();
        inner_.Start();
    }
    // The offset is recorded before the wait, and the inner pacer's answer is passed on unchanged.
    bool WaitUntil(microseconds offset) override {
        offsets.push_back(offset);
        return inner_.WaitUntil(offset);
    }
    // Never asks the replay to stop, so the tests always play to the end.
    bool Stopped() override { return false; }

    std::vector<microseconds> offsets;
    Clock::time_point start_;

private:
    qbx::tool::ClockPacer inner_;
};

// Counts the sends and remembers when the last one went out.
class CountingTarget : public qbx::tool::ReplayTarget {
public:
    // Keeps only a reference, so `inner` must outlive this object.
    explicit CountingTarget(qbx::tool::ReplayTarget& inner) : inner_(inner) {}
    long Send(const LogFrame& frame) override {
        long result = inner_.Send(frame);
        // Taken after the inner send has returned, so it is never earlier than the moment the
        // frame was handed over.
        last = Clock::now();
        return result;
    }
    Clock::time_point last;

private:
    qbx::tool::ReplayTarget& inner_;
};

// Gives each call in this process a new number, so each test gets its own board and bus name and
// sees no frames of another test.
std::string UniqueBoardName() {
    static std::atomic<int> counter{0};
    return "mpcan_replay_" + std::to_string(counter.fetch_add(1));
}

// A PeliCAN board behind a facade, and a monitor node on the same bus.
class ReplayOntoBoard : public ::testing::Test {
protected:
    // Bit timing of the monitor node; it has to go with the 500 given to BusOn, since a CAN node
    // cannot read a bus that runs at another rate.
    static constexpr uint16_t kMacro500 = 0x1C00;

    // The board is registered before a device is made with its name. The monitor node joins before
    // BusOn, so it is there for the first frame. A failed ASSERT here keeps the test body from
    // running.
    void SetUp() override {
        name_ = UniqueBoardName();
        bus_ = qbx::emu::VirtualBus::Get(name_ + "_bus");
        board_ = std::make_unique<qbx::emu::PcanBoard>(name_, bus_);
        ASSERT_EQ(board_->Register(), 0);
        tap_ = std::make_unique<qbx::emu::TestNode>(bus_, kMacro500, qbx::emu::BusNode::Mode::kMonitor);
        device_ = std::make_unique<CCANDevice>(const_cast<char*>(name_.c_str()));
        ASSERT_EQ(device_->Setup(0), 0);
        ASSERT_EQ(device_->BusOn(500, 0), 0);
    }
    // The device goes first, while the board it works on still exists.
    void TearDown() override {
        device_.reset();
        tap_.reset();
        board_.reset();
    }

    std::string name_;
    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::unique_ptr<qbx::emu::PcanBoard> board_;
    std::unique_ptr<qbx::emu::TestNode> tap_;
    std::unique_ptr<CCANDevice> device_;
};

// The frames lie at 0, 100, 100 and 300 ms from the first, so the log spans 300 ms and has two
// frames due at once, whose order must hold. The interface name in the log does not have to match
// the board: the target decides where frames go.
const char kSpacedLog[] =
    "(100.000000) mpcan_00 123#DEADBEEF\n"
    "(100.100000) mpcan_00 1ABCDEF0#1122\n"
    "(100.100000) mpcan_00 7FF#R2\n"
    "(100.300000) mpcan_00 000#0102030405060708\n";

void ExpectSameFrames(const std::vector<qbx::emu::CanFrame>& seen, const std::vector<LogFrame>& sent, size_t rounds) {
    ASSERT_EQ(seen.size(), sent.size() * rounds);
    for (size_t i = 0; i < seen.size(); ++i) {
        const LogFrame& expected = sent[i % sent.size()];
        EXPECT_EQ(seen[i].id, expected.id) << i;
        EXPECT_EQ(seen[i].ext, expected.ext) << i;
        EXPECT_EQ(seen[i].rtr, expected.rtr) << i;
        EXPECT_EQ(seen[i].dlc, expected.dlc) << i;
        if (!expected.rtr) {
            EXPECT_EQ(std::memcmp(seen[i].data, expected.data, expected.dlc), 0) << i;
        }
    }
}

TEST_F(ReplayOntoBoard, DeliversTheFramesInOrderWithTheSpacingScaled) {
    Loaded loaded = LoadText(kSpacedLog);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    qbx::tool::DeviceReplayTarget device(*device_);
    CountingTarget target(device);
    RecordingPacer pacer;
    ReplayOptions options;
    options.speed = 2.0;
    ReplayCounts counts = loaded.Replay(options, target, pacer);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.refused, 0u);
    ASSERT_TRUE(tap_->WaitForFrames(4, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.Frames(), 1);
    // The deadlines asked for: the log's spacing halved.
    EXPECT_EQ(pacer.offsets, (std::vector<microseconds>{microseconds(0), microseconds(50000), microseconds(50000),
                                                        microseconds(150000)}));
    // A deadline is never met early: the last frame left 150 ms or more after the start.
    EXPECT_GE(target.last - pacer.start_, std::chrono::milliseconds(150));
}

TEST_F(ReplayOntoBoard, LoopsRepeatTheLogAfterItsSpan) {
    Loaded loaded = LoadText(kSpacedLog);
    ASSERT_TRUE(loaded.ok);
    qbx::tool::DeviceReplayTarget target(*device_);
    RecordingPacer pacer;
    ReplayOptions options;
    options.speed = 4.0;
    options.loops = 2;
    ReplayCounts counts = loaded.Replay(options, target, pacer);
    EXPECT_EQ(counts.sent, 8u);
    ASSERT_TRUE(tap_->WaitForFrames(8, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.Frames(), 2);
    ASSERT_EQ(pacer.offsets.size(), 8u);
    EXPECT_EQ(pacer.offsets[4], microseconds(75000));    // the second round starts where the first ended
    EXPECT_EQ(pacer.offsets[7], microseconds(150000));
}

TEST_F(ReplayOntoBoard, WithoutTimingNothingWaits) {
    Loaded loaded = LoadText(kSpacedLog);
    ASSERT_TRUE(loaded.ok);
    qbx::tool::DeviceReplayTarget target(*device_);
    RecordingPacer pacer;
    ReplayOptions options;
    options.timing = false;
    size_t progressCalls = 0;
    ReplayReports reports;
    reports.progress = [&](const ReplayCounts& c) { progressCalls = c.sent; };
    ReplayCounts counts = loaded.Replay(options, target, pacer, reports);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_TRUE(pacer.offsets.empty());
    EXPECT_EQ(progressCalls, 4u);
    ASSERT_TRUE(tap_->WaitForFrames(4, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.Frames(), 1);
}

// A board kind carries no FD: the target says so, and an FD frame handed to
// it anyway is refused by the library (-16), nothing reaching the bus.
TEST_F(ReplayOntoBoard, FdFramesAreRefusedByAClassicDevice) {
    qbx::tool::DeviceReplayTarget target(*device_);
    EXPECT_FALSE(target.TakesFd(0));
    LogFrame fd;
    fd.id = 0x123;
    fd.fd = true;
    fd.dlc = qbx::CanFdDlc(12);
    EXPECT_EQ(target.Send(fd), QBX_E_INVALID_VALUE);
    LogFrame classic;
    classic.id = 0x124;
    classic.dlc = 1;
    EXPECT_EQ(target.Send(classic), 0);
    ASSERT_TRUE(tap_->WaitForFrames(1, std::chrono::seconds(10)));
    ASSERT_EQ(tap_->Frames().size(), 1u);
    EXPECT_EQ(tap_->Frames()[0].id, 0x124u);
}

// The test double of a device that carries FD: the simulated device, whose
// driver is told it does (as a driver on an FD interface sets fdFrames). Its
// echo hands back what the library was given: the whole FD frame.
class EchoRecorder : public CCANDevice {
public:
    EchoRecorder() : CCANDevice("demo7") {}
    ~EchoRecorder() override { StopDevice(); }
    long OnMessage(CCANRequest* request) override {
        std::lock_guard<std::mutex> lock(mutex_);
        echoes_.push_back(*request);
        arrived_.notify_all();
        return CCANDevice::OnMessage(request);
    }
    bool WaitForEchoes(size_t count, std::vector<CCANRequest>* out) {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool got = arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return echoes_.size() >= count; });
        *out = echoes_;
        return got;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<CCANRequest> echoes_;
};

TEST(ReplayFd, AnFdCarryingDeviceGetsTheWholeFrame) {
    EchoRecorder device;
    ASSERT_EQ(device.Setup(QBX_SETUP_ECHO), 0);
    ASSERT_EQ(device.BusOn(500, 0), 0);
    ASSERT_NE(device.driver, nullptr);
    device.driver->fdFrames = 1;
    Loaded loaded = LoadText(kFdLog);
    ASSERT_TRUE(loaded.ok) << loaded.error;
    qbx::tool::DeviceReplayTarget target(device);
    EXPECT_TRUE(target.TakesFd(0));
    SchedulePacer pacer;
    ReplayCounts counts = loaded.Replay(NoTiming(), target, pacer);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.refused, 0u) << counts.firstRefusal;
    std::vector<CCANRequest> echoes;
    ASSERT_TRUE(device.WaitForEchoes(4, &echoes));
    ASSERT_EQ(echoes.size(), 4u);
    EXPECT_EQ(echoes[0].fd, 0);
    EXPECT_EQ(echoes[1].fd, 1);
    EXPECT_EQ(echoes[1].brs, 1);
    EXPECT_EQ(echoes[1].len, 3);
    EXPECT_EQ(echoes[1].dataArea[2], 0xCC);
    EXPECT_EQ(echoes[2].fd, 1);
    EXPECT_EQ(echoes[2].ext, 1);
    EXPECT_EQ(echoes[2].esi, 1);
    ASSERT_EQ(echoes[2].len, 64);
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(echoes[2].dataArea[i], i);
    EXPECT_EQ(echoes[3].rtr, 1);
    EXPECT_EQ(echoes[3].len, 2);
}

// Refused frames are counted, the first refusal's code is kept, and the replay
// goes on with the next frame.
TEST(ReplayRefusals, AreCountedAndTheFirstCodeKept) {
    Loaded loaded = LoadText("(1.000000) x 123#11\n(1.000001) x 124#22\n");
    ASSERT_TRUE(loaded.ok);
    struct Refusing : qbx::tool::ReplayTarget {
        long Send(const LogFrame&) override { return -23; }
    } target;
    RecordingPacer pacer;
    ReplayCounts counts = loaded.Replay(ReplayOptions(), target, pacer);
    EXPECT_EQ(counts.sent, 0u);
    EXPECT_EQ(counts.refused, 2u);
    EXPECT_EQ(counts.firstRefusal, -23);
}

}  // namespace


namespace {

// A FullCAN board only sends and offers no bus switching: the replay starts it
// the way `qbx send` does and hands the frames over as requests; they reach the
// board's bus in order.
TEST(ReplayOntoFullCan, FramesGoOutAsRequests) {
    qbx::test::FcanBoardOnBus rig("replay");
    CCANDevice device(const_cast<char*>(rig.name.c_str()));
    testing::internal::CaptureStderr();
    const qbx::tool::SendingDevice sending = qbx::tool::StartSending(device, rig.name.c_str(), {});
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(sending.started) << err;
    EXPECT_FALSE(sending.drivesBus);
    Loaded loaded = LoadText("(1.000000) x 123#1122\n(1.000100) x 7FF#01\n");
    ASSERT_TRUE(loaded.ok);
    qbx::tool::DeviceReplayTarget target(device, !sending.drivesBus);
    RecordingPacer pacer;
    ReplayCounts counts = loaded.Replay(ReplayOptions(), target, pacer);
    EXPECT_EQ(counts.sent, 2u);
    EXPECT_EQ(counts.refused, 0u);
    ASSERT_TRUE(rig.peer->WaitForFrames(2, qbx::test::kDeadline));
    EXPECT_EQ(rig.peer->Frames()[0].id, 0x123u);
    EXPECT_EQ(rig.peer->Frames()[1].id, 0x7FFu);
    EXPECT_TRUE(qbx::tool::StopSending(device, sending));
}

// ---- interface mapping ----------------------------------------------------------

const char kThreeInterfaces[] =
    "(10.000000) can2 100#\n"
    "(10.100000) can0 123#11\n"
    "(10.200000) can1 456#22\n"
    "(10.300000) can2 20000040#0000000000000000\n"
    "(10.400000) can1 20000040#0000000000000000\n"
    "(10.500000) can0 789#33\n";

// Keeps which mapped interface each frame came from.
class RoutedTarget : public qbx::tool::ReplayTarget {
public:
    long Send(const LogFrame& frame) override { return SendFrom(0, frame); }
    long SendFrom(size_t mapped, const LogFrame& frame) override {
        routed.push_back({mapped, frame.id});
        return 0;
    }
    std::vector<std::pair<size_t, uint32_t>> routed;
};

ReplayOptions Mapped(std::vector<std::string> interfaces) {
    ReplayOptions options;
    options.mapped = std::move(interfaces);
    return options;
}

// With a mapping, every mapped interface plays, each frame to its own
// target, timed from the first frame played; the others are skipped and
// counted, per loop.
TEST(ReplayMap, EachFrameGoesToTheTargetOfItsInterface) {
    LogFile file(kThreeInterfaces);
    ASSERT_NE(file.get(), nullptr);
    ReplayOptions options = Mapped({"can1", "can0"});
    options.loops = 2;
    LogScan scan;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(qbx::tool::ScanReplayLog(file.get(), "run.log", options, &scan, &problems, &error)) << error;
    EXPECT_EQ(scan.frames, 3u);
    EXPECT_EQ(scan.mappedFrames, (std::vector<uint64_t>{1, 2}));
    RoutedTarget target;
    SchedulePacer pacer;
    ReplayCounts counts = qbx::tool::ReplayFrames(file.get(), scan, options, target, pacer, {});
    const std::vector<std::pair<size_t, uint32_t>> once{{1, 0x123}, {0, 0x456}, {1, 0x789}};
    std::vector<std::pair<size_t, uint32_t>> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(target.routed, twice);
    EXPECT_EQ(counts.sent, 6u);
    EXPECT_EQ(counts.skipped.otherInterfaces, 4u);   // can2's frame and error frame, twice
    EXPECT_EQ(counts.skipped.errorFrames, 2u);       // can1's error frame, twice
    const std::vector<microseconds> offsets{microseconds(0), microseconds(100000), microseconds(400000),
                                            microseconds(400000), microseconds(500000), microseconds(800000)};
    EXPECT_EQ(pacer.offsets, offsets);
}

// A pipe with a mapping: several interfaces are no reason to stop.
TEST(ReplayMap, AStreamPlaysEveryMappedInterface) {
    LogFile file(kThreeInterfaces);
    ASSERT_NE(file.get(), nullptr);
    RoutedTarget target;
    SchedulePacer pacer;
    LogScan scan;
    std::string error;
    ReplayCounts counts =
        qbx::tool::ReplayStream(file.get(), "run.log", Mapped({"can0", "can1"}), target, pacer, {}, &scan, &error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(target.routed, (std::vector<std::pair<size_t, uint32_t>>{{0, 0x123}, {1, 0x456}, {0, 0x789}}));
    EXPECT_EQ(counts.skipped.otherInterfaces, 2u);
    EXPECT_EQ(counts.skipped.errorFrames, 1u);
}

TEST(ReplayMap, RefusesALogWithoutFramesOfTheMappedInterfaces) {
    for (bool stream : {false, true}) {
        LogFile file(kThreeInterfaces);
        ASSERT_NE(file.get(), nullptr);
        const ReplayOptions options = Mapped({"vcan7", "vcan8"});
        LogScan scan;
        std::vector<std::string> problems;
        std::string error;
        RoutedTarget target;
        SchedulePacer pacer;
        if (stream) qbx::tool::ReplayStream(file.get(), "run.log", options, target, pacer, {}, &scan, &error);
        else EXPECT_FALSE(qbx::tool::ScanReplayLog(file.get(), "run.log", options, &scan, &problems, &error));
        EXPECT_EQ(error, "the log holds no frames of the mapped interfaces (it has can2, can0, can1)") << stream;
        EXPECT_TRUE(target.routed.empty());
    }
}

// The mapped target hands each interface's frames to its own target (two
// interfaces may share one) and counts what each took.
TEST(ReplayMap, TheMappedTargetRoutesAndCounts) {
    TakingTarget first;
    TakingTarget second;
    qbx::tool::MappedReplayTarget target({&first, &second, &first});
    LogFrame frame;
    for (uint32_t id : {1u, 2u, 3u, 4u}) {
        frame.id = id;
        EXPECT_EQ(target.SendFrom(id % 3, frame), 0);
    }
    EXPECT_NE(target.SendFrom(3, frame), 0);
    ASSERT_EQ(first.frames.size(), 2u);    // from interfaces 2 and 0
    EXPECT_EQ(first.frames[0].id, 2u);
    EXPECT_EQ(first.frames[1].id, 3u);
    ASSERT_EQ(second.frames.size(), 2u);   // from interface 1
    EXPECT_EQ(second.frames[0].id, 1u);
    EXPECT_EQ(second.frames[1].id, 4u);
    EXPECT_EQ(target.Taken(0), 1u);
    EXPECT_EQ(target.Taken(1), 2u);
    EXPECT_EQ(target.Taken(2), 1u);
}

}  // namespace
