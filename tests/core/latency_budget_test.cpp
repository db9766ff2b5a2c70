// The latency budget: when the service thread waits after a wake (a table of
// cases on a clock the test moves), where the budget comes from (the call, the
// configuration), and that frames served with a budget arrive complete and in
// order.
#include <gtest/gtest.h>

#include <qbxl2/result_codes.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/latency_budget.h"
#include "core/test_driver.h"
#include "platform/config_store.h"
#include "support/clock_control.h"
#include "support/recording_facade.h"
#include "support/deadline.h"
#include "support/scripted_stand_in.h"

namespace qbx::test {
namespace {

constexpr char kDevicesKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

// ---- the decision, on a controlled clock -----------------------------------------

struct DelayCase {
    const char* what;
    uint32_t budgetUs;
    bool passEnded;        // a pass ended before the wake
    int64_t quietUs;       // tick of the wake minus the tick when that pass ended
    uint32_t expectedUs;
};

class DelayBeforePassCases : public ::testing::TestWithParam<DelayCase> {};

TEST_P(DelayBeforePassCases, WaitsOnlyWhenFramesComeFasterThanOnePerBudgetAndNeverLonger) {
    const DelayCase& c = GetParam();
    ControlledClock clock(1'700'000'000'000'000, 5'000'000);
    const uint64_t passEnd = c.passEnded ? os::TickMicroseconds() : kNoPassYet;
    clock.Advance(c.quietUs);
    EXPECT_EQ(DelayBeforePass(c.budgetUs, passEnd, os::TickMicroseconds()), c.expectedUs) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    LatencyBudget, DelayBeforePassCases,
    ::testing::Values(DelayCase{"budget 0 never waits, however busy", 0, true, 0, 0},
                      DelayCase{"budget 0 after a quiet spell", 0, true, 5'000'000, 0},
                      DelayCase{"the first wake of a thread is served at once", 1000, false, 0, 0},
                      DelayCase{"a frame right after a pass: wait out the rest of the budget", 1000, true, 10, 990},
                      DelayCase{"just under one budget of quiet: the last microsecond", 1000, true, 999, 1},
                      DelayCase{"one budget of quiet: served at once", 1000, true, 1000, 0},
                      DelayCase{"a low rate is never delayed", 1000, true, 250'000, 0},
                      DelayCase{"the largest budget", kMaxLatencyBudgetUs, true, 1, kMaxLatencyBudgetUs - 1},
                      DelayCase{"a tick that went back waits one budget, no more", 500, true, -20, 500}));

// ---- where the budget comes from ------------------------------------------------

TEST(LatencyBudget, WithoutADriverTheDeviceClassAnswersMinus6) {
    RecordingFacade facade;
    EXPECT_EQ(facade.SetLatencyBudget(1000), QBX_E_NOT_OPEN);
    EXPECT_EQ(facade.GetLatencyBudget(), 0u);
}

TEST(LatencyBudget, DefaultIsZeroAndTheCallRefusesTooLargeBudgets) {
    TestDriver driver("tbudget_default", nullptr, 2, 2);
    EXPECT_EQ(driver.GetLatencyBudget(), 0u);
    EXPECT_EQ(driver.SetLatencyBudget(kMaxLatencyBudgetUs + 1), QBX_E_INVALID_VALUE);
    EXPECT_EQ(driver.GetLatencyBudget(), 0u) << "a refused budget changes nothing";
    EXPECT_EQ(driver.SetLatencyBudget(kMaxLatencyBudgetUs), QBX_OK);
    EXPECT_EQ(driver.GetLatencyBudget(), kMaxLatencyBudgetUs);
    EXPECT_EQ(driver.SetLatencyBudget(0), QBX_OK);
    EXPECT_EQ(driver.GetLatencyBudget(), 0u);
}

struct ConfiguredCase {
    const char* what;
    uint32_t configured;
    bool byCall;         // SetLatencyBudget(250) before Create
    unsigned long expected;
};

class ConfiguredBudgetCases : public ::testing::TestWithParam<ConfiguredCase> {};

TEST_P(ConfiguredBudgetCases, CreateReadsTheDevicesValueUnlessACallChoseOne) {
    const ConfiguredCase& c = GetParam();
    const std::string name = "tbudget_cfg" + std::to_string(c.configured) + (c.byCall ? "c" : "");
    ASSERT_TRUE(config::SetDword(kDevicesKey + name, "latencyBudget", c.configured));
    ScriptedStandIn device(name.c_str());
    TestDriver driver(name.c_str(), nullptr, 2, 2);
    if (c.byCall) {
        ASSERT_EQ(driver.SetLatencyBudget(250), QBX_OK);
    }
    ASSERT_EQ(driver.Open(), QBX_OK);
    EXPECT_EQ(driver.GetLatencyBudget(), c.expected) << c.what;
    driver.Destroy();
    EXPECT_TRUE(config::DeleteKey(kDevicesKey + name));
}

INSTANTIATE_TEST_SUITE_P(
    LatencyBudget, ConfiguredBudgetCases,
    ::testing::Values(ConfiguredCase{"a configured budget", 2000, false, 2000},
                      ConfiguredCase{"a configured budget above the largest is ignored", kMaxLatencyBudgetUs + 1,
                                     false, 0},
                      ConfiguredCase{"the call wins over the configuration", 2000, true, 250}));

TEST(LatencyBudget, WithoutConfigurationCreateKeepsZero) {
    ScriptedStandIn device("tbudget_none");
    TestDriver driver("tbudget_none", nullptr, 2, 2);
    ASSERT_EQ(driver.Open(), QBX_OK);
    EXPECT_EQ(driver.GetLatencyBudget(), 0u);
}

// ---- frames served with a budget ------------------------------------------------

// Semaphores: one frame per signal, so every frame needs its own OnService
// call, also those the pass after a budget's wait collects.
TEST(LatencyBudget, FramesArriveCompleteAndInOrderWithTheBudgetOn) {
    constexpr int kFrames = 300;
    ScriptedStandIn device("tbudget_order");
    RecordingFacade facade;
    TestDriver& driver = *facade.Install(new TestDriver("tbudget_order", &facade, 2, 1));
    ASSERT_EQ(facade.SetLatencyBudget(1000), QBX_OK) << "the device class sets its driver's budget";
    EXPECT_EQ(facade.GetLatencyBudget(), 1000u);
    ASSERT_EQ(driver.Open(), QBX_OK);
    for (int i = 0; i < kFrames; ++i) {
        unsigned char data[8] = {uint8_t(i), uint8_t(i >> 8), 3, 4, 5, 6, 7, 8};
        driver.Queue(new CCANRequest(0, 0x100 + i, 0, 8, data, 0));
        ASSERT_TRUE(device.Signal(0));
    }
    ASSERT_TRUE(driver.WaitForServiceCalls(1, kFrames));
    driver.Destroy();
    const auto frames = facade.Frames();
    ASSERT_EQ(frames.size(), size_t(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        EXPECT_EQ(frames[i].id, uint32_t(0x100 + i));
        ASSERT_EQ(frames[i].len, 8);
        EXPECT_EQ(frames[i].data[0], uint8_t(i));
        EXPECT_EQ(frames[i].data[1], uint8_t(i >> 8));
        EXPECT_EQ(frames[i].data[7], 8);
        EXPECT_EQ(frames[i].afterData, 0) << "bytes past the length read as zero";
    }
    EXPECT_EQ(driver.DeviceStops(), 1);
}

TEST(LatencyBudget, StopEndsTheLoopWhileFramesKeepComing) {
    ScriptedStandIn device("tbudget_stop");
    TestDriver driver("tbudget_stop", nullptr, 2, 2);
    driver.flood = true;   // every pass signals its event again: always busy
    ASSERT_EQ(driver.SetLatencyBudget(kMaxLatencyBudgetUs), QBX_OK);
    ASSERT_EQ(driver.Open(), QBX_OK);
    ASSERT_TRUE(device.Signal(0));
    // From the second wake on the thread waits out the budget: the stop cuts it short.
    ASSERT_TRUE(driver.WaitForServiceCalls(1, 1));
    EXPECT_EQ(driver.Destroy(), QBX_OK);
    EXPECT_EQ(driver.DeviceStops(), 1);
}

}  // namespace
}  // namespace qbx::test
