// The demo device under concurrent use: lifecycle calls from the application
// and from hooks on both simulator threads at once, rule changes while the
// cyclic thread filters, and Setup while a once thread plays.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "drivers/demo/demo_test_support.h"

namespace demo_test {
namespace {

constexpr uint32_t kAlwaysPassedId = 0x700;
constexpr uint32_t kNeverPassedId = 0x050;

class DemoRaceTest : public ::testing::Test {
protected:
    void SetUp() override { ClearConfig(); }

    // Both lists play without pauses, so both threads dispatch all the time.
    static void SetFastLists() {
        SetList("demo0", "once", 0);
        for (int i = 0; i < 6; ++i) SetFrame("demo0", "once", i, 0x10 + i, i % 2);
        SetList("demo0", "cyclic", 0);
        for (int i = 0; i < 4; ++i) SetFrame("demo0", "cyclic", i, 0x700 + i, i == 3 ? 1 : 0);
    }
};

// A hook calls BusOn for one frame in eight, on whichever simulator thread it
// runs, while the application switches the bus on and off; then the device is
// destroyed with both threads busy.
TEST_F(DemoRaceTest, HookBusOnRacesApplicationBusOnAndDestruction) {
    SetFastLists();
    for (int round = 0; round < 4; ++round) {
        auto counter = std::make_shared<std::atomic<unsigned>>(0);
        auto hook = [counter](RecordingDevice* self, const Event&) {
            if (counter->fetch_add(1) % 8 == 7) self->Demo()->BusOn(0, 0);
            return -14L;
        };
        auto device = std::make_unique<RecordingDevice>("demo0", nullptr, hook);
        CDemoDevice* demo = device->Demo();
        ASSERT_NE(demo, nullptr);
        ASSERT_EQ(demo->Setup(0), 0);
        for (int i = 0; i < 300; ++i) {
            EXPECT_EQ(demo->BusOn(0, 0), 0);
            if (i % 3 == 0) {
                EXPECT_EQ(demo->BusOff(), 0);
            }
        }
        EXPECT_EQ(demo->BusOn(0, 0), 0);
        const size_t seen = device->Log().Size();
        EXPECT_TRUE(device->Log().WaitForCount(seen + 50, false));
        device.reset();
        EXPECT_GE(counter->load(), seen + 50);
    }
}

// Hooks on both threads call BusOn; a hook on the once thread finally destroys the device.
TEST_F(DemoRaceTest, HookDestroysTheDeviceWhileOtherHooksCallBusOn) {
    SetFastLists();
    auto log = std::make_shared<EventLog>();
    auto counter = std::make_shared<std::atomic<unsigned>>(0);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    // Kept when the destructor has returned: until then the cyclic thread may
    // still be logging the frame it is dispatching.
    auto gone = std::make_shared<std::promise<void>>();
    auto hook = [counter, destroyed, gone](RecordingDevice* self, const Event& event) {
        const unsigned n = counter->fetch_add(1);
        if (n > 2000 && event.id < 0x700 && !destroyed->exchange(true)) {
            delete self;   // a once-list frame: the once thread destroys its device
            gone->set_value();
            return -14L;
        }
        if (n % 8 == 7) self->Demo()->BusOn(0, 0);
        return -14L;
    };
    auto* device = new RecordingDevice("demo0", log, hook);
    CDemoDevice* demo = device->Demo();
    ASSERT_EQ(demo->Setup(0), 0);
    ASSERT_EQ(demo->BusOn(0, 0), 0);
    const bool destroyedByHook = gone->get_future().wait_for(kDeadline) == std::future_status::ready;
    EXPECT_TRUE(destroyedByHook);
    if (!destroyed->exchange(true)) delete device;   // the hook never did it: no leak
    const size_t last = log->Size();
    EXPECT_TRUE(log->StaysAt(last));
}

// The application changes the rules, with merges and compaction, deletions and
// mask changes, while the cyclic thread filters every frame: each frame is
// filtered by a whole rule set, and no frame outside every set ever passes.
TEST_F(DemoRaceTest, RuleChangesWhileTheCyclicThreadFilters) {
    SetList("demo0", "cyclic", 0);
    SetFrame("demo0", "cyclic", 0, kAlwaysPassedId);
    SetFrame("demo0", "cyclic", 1, kNeverPassedId);
    SetFrame("demo0", "cyclic", 2, 0x130);
    RecordingDevice device("demo0");
    CDemoDevice* demo = device.Demo();
    ASSERT_EQ(demo->SetDefaultFilterMask(0), 0);    // only rule ranges pass
    demo->SetFilterRule(kAlwaysPassedId, kAlwaysPassedId + 1, const_cast<char*>("keep"), 0, 0);
    ASSERT_EQ(demo->Setup(0), 0);
    ASSERT_EQ(demo->BusOn(0, 0), 0);
    // The changes go on until many frames were filtered meanwhile (or the
    // deadline passes, which the count below shows).
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    auto goOn = [&](int i) {
        return (i < 3000 || device.Log().Size() < 500) && std::chrono::steady_clock::now() < deadline;
    };
    for (int i = 0; goOn(i); ++i) {
        const unsigned long base = 0x100 + (i % 16) * 4;
        demo->SetFilterRule(base, base + 6, const_cast<char*>("a"), 0, 0);       // joins a neighbour
        demo->SetFilterRule(base + 5, base + 12, const_cast<char*>("b"), 0, 0);  // compaction
        demo->SetFilterRule(base, base + 2, const_cast<char*>("x"), 0, 1);
        if (i % 4 == 3) {
            for (unsigned long flags : {0ul, 1ul}) {
                for (CRule* rule = demo->GetFirstFilterRule(flags); rule;) {
                    CRule* next = demo->GetNextFilterRule(rule, flags);
                    if (rule->lower != static_cast<int32_t>(kAlwaysPassedId)) {
                        CRule probe;
                        probe.lower = rule->lower;
                        probe.upper = rule->upper;
                        demo->DeleteFilterRule(&probe, flags);
                    }
                    rule = next;
                }
            }
        }
        if (i % 50 == 0) demo->SetDefaultFilterMask(0);
    }
    EXPECT_TRUE(device.Log().WaitUntil([](const std::vector<Event>& events) {
        size_t kept = 0;
        for (const Event& e : events) kept += e.id == kAlwaysPassedId ? 1 : 0;
        return kept >= 500;
    }));
    device.StopDevice();
    size_t kept = 0;
    for (const Event& frame : Frames(device.Log().Snapshot())) {
        EXPECT_NE(frame.id, kNeverPassedId);
        kept += frame.id == kAlwaysPassedId ? 1 : 0;
    }
    EXPECT_GE(kept, 500u);
}

// Setup after BusOn is accepted: the once thread plays what its BusOn handed
// it (nothing here, the lists are not read yet) while Setup reads the lists.
TEST_F(DemoRaceTest, SetupAfterBusOnLeavesTheRunningOnceThreadAlone) {
    SetList("demo0", "once", 0);
    SetFrame("demo0", "once", 0, 0x10);
    SetList("demo0", "cyclic", 5);
    SetFrame("demo0", "cyclic", 0, 0x700);
    for (int round = 0; round < 20; ++round) {
        RecordingDevice device("demo0");
        CDemoDevice* demo = device.Demo();
        ASSERT_EQ(demo->BusOn(0, 0), 0);
        ASSERT_EQ(demo->Setup(0), 0);
        EXPECT_TRUE(device.Log().WaitForCount(1, false));
        ASSERT_EQ(demo->BusOn(0, 0), 0);   // the next run plays the once list read by Setup
        EXPECT_TRUE(device.Log().WaitUntil([](const std::vector<Event>& events) {
            for (const Event& e : events) {
                if (e.id == 0x10) return true;
            }
            return false;
        }));
    }
}

}  // namespace
}  // namespace demo_test
