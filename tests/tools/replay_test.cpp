// qbx replay: loading logs, the replay schedule, and replays onto an emulated
// PeliCAN board's bus (observed by a monitor node on that bus) and onto a
// FullCAN board.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>

#include "drivers/fcan/fcan_test_support.h"
#include "pcan_board.h"
#include "replay.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using qbx::log::LogFrame;
using qbx::tool::LoadedLog;
using qbx::tool::ReplayCounts;
using qbx::tool::ReplayOptions;
using std::chrono::microseconds;
using Clock = std::chrono::steady_clock;

// A log text in a temporary file.
class LogFile {
public:
    explicit LogFile(const std::string& text) : file_(std::tmpfile()) {
        if (file_) {
            std::fwrite(text.data(), 1, text.size(), file_);
            std::rewind(file_);
        }
    }
    ~LogFile() {
        if (file_) std::fclose(file_);
    }
    std::FILE* get() const { return file_; }

private:
    std::FILE* file_;
};

struct Loaded {
    bool ok = false;
    LoadedLog log;
    std::vector<std::string> problems;
    std::string error;
};

Loaded LoadText(const std::string& text, const std::string& interface = "") {
    LogFile file(text);
    Loaded loaded;
    EXPECT_NE(file.get(), nullptr);
    loaded.ok = qbx::tool::LoadReplayLog(file.get(), "run.log", interface, &loaded.log, &loaded.problems,
                                         &loaded.error);
    return loaded;
}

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
    ASSERT_EQ(loaded.log.frames.size(), 2u);
    EXPECT_EQ(loaded.log.frames[0].id, 0x123u);
    EXPECT_TRUE(loaded.log.frames[1].rtr && loaded.log.frames[1].ext);
    EXPECT_EQ(loaded.log.frames[1].dlc, 3);
    EXPECT_EQ(loaded.log.badLines, 1u);
    EXPECT_EQ(loaded.log.fdFrames, 1u);
    EXPECT_EQ(loaded.log.errorFrames, 1u);
    EXPECT_EQ(loaded.log.otherInterfaces, 1u);
    EXPECT_EQ(loaded.problems,
              (std::vector<std::string>{"run.log:5: the line does not begin with '(' and a time stamp"}));
}

TEST(ReplayLoad, RefusesLogsWithNothingToSend) {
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
    EXPECT_EQ(loaded.log.badLines, 25u);
    ASSERT_EQ(loaded.problems.size(), qbx::tool::kMaxReportedLines);
    EXPECT_EQ(loaded.problems.back().substr(0, 11), "run.log:10:");
}

TEST(ReplaySchedule, OffsetsScaleWithTheSpeed) {
    EXPECT_EQ(qbx::tool::ReplayOffset(300000, 300000, 0, 2.0), microseconds(150000));
    EXPECT_EQ(qbx::tool::ReplayOffset(100000, 300000, 1, 2.0), microseconds(200000));
    EXPECT_EQ(qbx::tool::ReplayOffset(100000, 300000, 0, 0.5), microseconds(200000));
    EXPECT_EQ(qbx::tool::ReplayOffset(-5, 300000, 0, 1.0), microseconds(0));
}

// Records the deadlines the replay asks for, then waits for real.
class RecordingPacer : public qbx::tool::ReplayPacer {
public:
    void Start() override {
        start_ = Clock::now();
        inner_.Start();
    }
    bool WaitUntil(microseconds offset) override {
        offsets.push_back(offset);
        return inner_.WaitUntil(offset);
    }
    bool Stopped() override { return false; }

    std::vector<microseconds> offsets;
    Clock::time_point start_;

private:
    qbx::tool::ClockPacer inner_;
};

// Counts the sends and remembers when the last one went out.
class CountingTarget : public qbx::tool::ReplayTarget {
public:
    explicit CountingTarget(qbx::tool::ReplayTarget& inner) : inner_(inner) {}
    long Send(const LogFrame& frame) override {
        long result = inner_.Send(frame);
        last = Clock::now();
        return result;
    }
    Clock::time_point last;

private:
    qbx::tool::ReplayTarget& inner_;
};

std::string UniqueBoardName() {
    static std::atomic<int> counter{0};
    return "mpcan_replay_" + std::to_string(counter.fetch_add(1));
}

// A PeliCAN board behind a facade, and a monitor node on the same bus.
class ReplayOntoBoard : public ::testing::Test {
protected:
    static constexpr uint16_t kMacro500 = 0x1C00;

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
    ReplayCounts counts = qbx::tool::ReplayFrames(loaded.log.frames, options, target, pacer, {});
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.refused, 0u);
    ASSERT_TRUE(tap_->WaitForFrames(4, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.log.frames, 1);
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
    ReplayCounts counts = qbx::tool::ReplayFrames(loaded.log.frames, options, target, pacer, {});
    EXPECT_EQ(counts.sent, 8u);
    ASSERT_TRUE(tap_->WaitForFrames(8, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.log.frames, 2);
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
    ReplayCounts counts = qbx::tool::ReplayFrames(loaded.log.frames, options, target, pacer,
                                                  [&](const ReplayCounts& c) { progressCalls = c.sent; });
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_TRUE(pacer.offsets.empty());
    EXPECT_EQ(progressCalls, 4u);
    ASSERT_TRUE(tap_->WaitForFrames(4, std::chrono::seconds(10)));
    ExpectSameFrames(tap_->Frames(), loaded.log.frames, 1);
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
    ReplayCounts counts = qbx::tool::ReplayFrames(loaded.log.frames, ReplayOptions(), target, pacer, {});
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
    ReplayCounts counts = qbx::tool::ReplayFrames(loaded.log.frames, ReplayOptions(), target, pacer, {});
    EXPECT_EQ(counts.sent, 2u);
    EXPECT_EQ(counts.refused, 0u);
    ASSERT_TRUE(rig.peer->WaitForFrames(2, qbx::test::kDeadline));
    EXPECT_EQ(rig.peer->Frames()[0].id, 0x123u);
    EXPECT_EQ(rig.peer->Frames()[1].id, 0x7FFu);
    EXPECT_TRUE(qbx::tool::StopSending(device, sending));
}

}  // namespace
