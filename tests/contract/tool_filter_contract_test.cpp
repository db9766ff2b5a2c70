// qbx monitor's filters over every kind: the device's own rules as the tool
// sets them, then the tool's check, give exactly the frames the filter model
// passes, whatever the kind does with its rules (its upper bound, extended
// rules it does not load). The tool's part runs in this process, as in qbx.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include <qbxl2/rule.h>

#include "contract/contract_fixture.h"
#include "device_kinds.h"
#include "filter_rules.h"
#include "frame_filter.h"
#include "log/request_frames.h"
#include "monitor_device.h"

namespace contract {
namespace {

using qbx::log::LogFrame;
using qbx::tool::FrameFilter;

constexpr size_t kRounds = 3;

// The frames that pass the tool's check.
class FrameCollector : public qbx::tool::RequestObserver {
public:
    void OnFrame(CCANRequest* request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(qbx::log::FrameFor(*request, qbx::log::LogTime{}));
        }
        changed_.notify_all();
    }
    void OnErrorReport(CErrRequest*) override {}

    // `frame` arrived `count` times.
    bool WaitFor(const qbx::emu::CanFrame& frame, size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kDeadline, [&] { return CountLocked(frame) >= count; });
    }
    size_t Count(const qbx::emu::CanFrame& frame) {
        std::lock_guard<std::mutex> lock(mutex_);
        return CountLocked(frame);
    }

private:
    size_t CountLocked(const qbx::emu::CanFrame& frame) const {
        size_t n = 0;
        for (const LogFrame& seen : frames_) n += seen.id == frame.id && seen.ext == frame.ext && seen.rtr == frame.rtr;
        return n;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LogFrame> frames_;
};

LogFrame AsLogFrame(const qbx::emu::CanFrame& frame) {
    LogFrame log;
    static_cast<qbx::CanFrame&>(log) = frame;
    return log;
}

qbx::emu::CanFrame Remote(qbx::emu::CanFrame frame) {
    frame.rtr = true;
    return frame;
}

// Standard, extended and remote frames on both sides of the edges the rows use.
Frames Stream() {
    return {MakeFrame(0x0FF, {1}),
            MakeFrame(0x100, {2}),
            MakeFrame(0x123, {3}),
            Remote(MakeFrame(0x123, {})),
            MakeFrame(0x1FF, {4}),
            MakeFrame(0x200, {5}),
            MakeFrame(0x4FF, {6}),
            MakeFrame(0x500, {7}),
            MakeFrame(0x123, {8}, true),
            MakeFrame(0x10000, {9}, true),
            MakeFrame(0x1FFFF, {10}, true),
            MakeFrame(0x20000, {11}, true),
            MakeFrame(0x12345678, {12}, true),
            Remote(MakeFrame(0x12345678, {}, true)),
            MakeFrame(0x7FF, {13})};
}

size_t CountRules(CCANDevice& device, unsigned long flags) {
    size_t n = 0;
    for (CRule* rule = device.GetFirstFilterRule(flags); rule; rule = device.GetNextFilterRule(rule, flags)) ++n;
    return n;
}

// qbx monitor's filter options and what they show. The last ones pass what
// the board would not: the upper bound, extended frames under mask 0, the
// extended range a board does not load.
const std::vector<std::vector<std::string>> kRows = {
    {"--filter", "100-1FF"},
    {"--filter", "100-1FF", "--default-mask", "0"},
    {"--filter-ext", "10000-1FFFF"},
    {"--filter", "123:7FF,400:700"},
    {"--filter", "12345678:DFFFFFFF"},
    {"--filter", "j,100-1FF,123~7FF", "--default-mask", "0"},
    {"--filter", "0~0,7FF:7FF"},
};

void ParseOptions(const std::vector<std::string>& options, FrameFilter* filter) {
    std::vector<char*> argv{const_cast<char*>("monitor")};
    for (const std::string& option : options) argv.push_back(const_cast<char*>(option.c_str()));
    qbx::tool::ArgReader args(static_cast<int>(argv.size()), argv.data());
    std::string error;
    while (!args.Done()) ASSERT_EQ(qbx::tool::TakeFilterOption(args, filter, &error), qbx::tool::Taken::kYes) << error;
}

std::string Describe(const std::vector<std::string>& options, const qbx::emu::CanFrame& frame) {
    std::string text;
    for (const std::string& option : options) text += option + " ";
    char id[40];
    std::snprintf(id, sizeof id, "frame %X%s%s", static_cast<unsigned>(frame.id), frame.ext ? " ext" : "",
                  frame.rtr ? " rtr" : "");
    return text + id;
}

template <class Kind>
class ToolFilterContract : public ContractTest<Kind> {
public:
    // One device after the other on the stream, one per row, each with the
    // row's filter: once the last frame the model passes arrived kRounds
    // times, every frame the model passes arrived, and no other did.
    void ExpectTheModelsFrames(const std::vector<std::string>& options, bool first) {
        FrameFilter filter;
        ASSERT_NO_FATAL_FAILURE(ParseOptions(options, &filter));
        const Frames stream = Stream();
        const qbx::emu::CanFrame* last = nullptr;
        for (const qbx::emu::CanFrame& frame : stream)
            if (qbx::tool::FramePasses(filter, AsLogFrame(frame))) last = &frame;
        ASSERT_NE(last, nullptr) << "the row passes no frame of the stream";

        FrameCollector collector;
        qbx::tool::DeviceFilter deviceFilter(filter, &collector);
        qbx::tool::MonitorDevice device(const_cast<char*>(this->rig_.DeviceName()), &deviceFilter);
        ASSERT_EQ(device.Setup(Kind::kAllFramesSetupFlags), QBX_OK);
        ASSERT_TRUE(deviceFilter.Load(device));
        const qbx::tool::DeviceKind* kind = qbx::tool::FindDeviceKind(this->rig_.DeviceName());
        ASSERT_NE(kind, nullptr);
        const qbx::tool::RulePlan plan = qbx::tool::PlanDeviceRules(filter, kind->row->upperBoundExcluded);
        EXPECT_EQ(CountRules(device, 0) + CountRules(device, 1), plan.rules.size());
        ASSERT_EQ(device.BusOn(500, 0), QBX_OK);
        if (first) this->rig_.Deliver();
        EXPECT_TRUE(collector.WaitFor(*last, kRounds)) << Describe(options, *last) << " did not arrive";
        for (const qbx::emu::CanFrame& frame : stream) {
            const size_t count = collector.Count(frame);
            if (qbx::tool::FramePasses(filter, AsLogFrame(frame)))
                EXPECT_GE(count, kRounds - 1) << Describe(options, frame) << " was held back";
            else
                EXPECT_EQ(count, 0u) << Describe(options, frame) << " passed";
        }
        device.BusOff();
    }
};
// The kinds of the general suites but the USB adapter: it runs the PeliCAN
// board's rules (its emulation wraps that board), which the PeliCAN kind
// covers, and each of its devices takes seconds to start and stop.
template <class Kind>
struct RunsToolFilters
    : std::bool_constant<detail::RunsGeneralSuites<Kind>::value && !std::is_same_v<Kind, UsbKind>> {};
using ToolFilterKinds = detail::Select<RunsToolFilters, EveryKind>::Types;
TYPED_TEST_SUITE(ToolFilterContract, ToolFilterKinds, KindNames);

TYPED_TEST(ToolFilterContract, EveryKindShowsTheFramesTheFilterPasses) {
    this->rig_.ArrangeStream(Stream());
    for (size_t i = 0; i < kRows.size(); ++i) ASSERT_NO_FATAL_FAILURE(this->ExpectTheModelsFrames(kRows[i], i == 0));
    this->rig_.StopStream();
}

}  // namespace
}  // namespace contract
