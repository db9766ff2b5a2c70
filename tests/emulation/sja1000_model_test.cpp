/*
 * Drives one Sja1000Model on a private virtual bus and checks the registers, error counters and
 * events it reports. The fixture connects the recorder and loads the bit timing while the model is
 * still off the bus, so a test must call Start or StartQuietly before the model can send or
 * receive. Errors are injected directly or caused by frames from a TestNode, and their effects are
 * read back through Status and the recorder's lists. Those reads follow the call at once, without
 * waiting, so the tests rely on delivery being finished when a call returns.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "sja1000_model.h"
#include "test_node.h"

namespace qbx::emu {
namespace {

using namespace sja1000;

constexpr uint16_t k500k = 0x1C00;
// Has no kEccReceiving flag, unlike kRxFormError; the direction decides whether the model counts
// the error on txerr or on rxerr.
constexpr uint8_t kTxBitError = kEccBitError | 0x08;        // bit error while sending
constexpr uint8_t kRxFormError = kEccFormError | kEccReceiving | 0x18;

// The lock covers the appends only. Tests read the public lists without it, so a read is valid
// only once the call that caused the events has returned.
class Recorder : public CanControllerEvents {
public:
    void OnFrameReceived(const CanFrame& frame) override {
        std::lock_guard<std::mutex> lock(mutex_);
        frames.push_back(frame);
    }
    void OnControllerError(const ControllerError& error) override {
        std::lock_guard<std::mutex> lock(mutex_);
        (error.kind == ControllerError::kBusError ? busErrors : states).push_back(error);
    }
    std::vector<CanFrame> frames;
    std::vector<ControllerError> busErrors;
    std::vector<ControllerError> states;

private:
    std::mutex mutex_;
};

class Sja1000ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        model.SetEvents(&events);
        model.LoadBitTiming(BitTiming::FromMacro(k500k));
    }
    // Start reports a state change of its own, by command. Dropping it here lets later counts in
    // states cover only what the test causes.
    void StartQuietly() {
        model.Start();
        events.states.clear();
    }

    // The order matters: the model is built from the bus, and members are destroyed in reverse, so
    // the model goes while the recorder it reports to still exists.
    std::shared_ptr<VirtualBus> bus = std::make_shared<VirtualBus>("model");
    Recorder events;
    Sja1000Model model{bus};
};

TEST_F(Sja1000ModelTest, StartsInResetModeOffTheBus) {
    ControllerStatus s = model.Status();
    EXPECT_EQ(s.sr, kSrOffBus | kSrTransmitBufferFree | kSrTransmitComplete);
    EXPECT_EQ(s.mr, kMrResetMode);
    EXPECT_EQ(model.Send(CanFrame{}), SendResult::kNotOnBus);
    EXPECT_FALSE(model.InjectBusError(kTxBitError));
}

TEST_F(Sja1000ModelTest, StartAndStopAreStateChangesByCommand) {
    model.Start();
    model.Stop();
    ASSERT_EQ(events.states.size(), 2u);
    EXPECT_TRUE(events.states[0].byCommand);
    EXPECT_EQ(events.states[0].status.sr & kSrOffBus, 0);
    EXPECT_EQ(events.states[0].status.mr, 0);
    EXPECT_EQ(events.states[1].status.sr & kSrOffBus, kSrOffBus);
    EXPECT_EQ(events.states[1].status.mr, kMrResetMode);
}

// The new timing is loaded into a running model, yet the first frame still reaches the peer at
// 0x1C00. After Stop and Start the model sends at 0x1C01, which the peer counts as a bus error, so
// its frame count stays at 1.
TEST_F(Sja1000ModelTest, TimingTakesEffectAtStart) {
    TestNode peer(bus, k500k);
    StartQuietly();
    model.LoadBitTiming(BitTiming::FromMacro(0x1C01));
    ASSERT_EQ(model.Send(CanFrame{}), SendResult::kSent);
    EXPECT_EQ(peer.FrameCount(), 1u);
    model.Stop();
    model.Start();
    model.Send(CanFrame{});
    EXPECT_EQ(peer.FrameCount(), 1u);
    EXPECT_EQ(peer.BusErrorCount(), 1u);
    EXPECT_EQ(model.LoadedBitTiming().Macro(), 0x1C01);
}

struct LimitRow {
    int txErrors;          // bus errors while sending, 8 each
    uint8_t srState;       // BS, ES, EP, OFF after them
    uint8_t txerr;
    // Counts limits crossed, not errors: going from 12 errors (96) to 15 (120) crosses none, so
    // both rows have 1.
    size_t stateReports;   // state changes on the way
};

class FaultConfinement : public Sja1000ModelTest, public ::testing::WithParamInterface<LimitRow> {};

TEST_P(FaultConfinement, TxCounterDrivesTheState) {
    const LimitRow& row = GetParam();
    StartQuietly();
    for (int i = 0; i < row.txErrors; ++i) {
        model.InjectBusError(kTxBitError);
    }
    ControllerStatus s = model.Status();
    EXPECT_EQ(s.sr & (kSrBusOff | kSrErrorWarning | kSrErrorPassive | kSrOffBus), row.srState);
    EXPECT_EQ(s.txerr, row.txerr);
    EXPECT_EQ(events.states.size(), row.stateReports);
    EXPECT_EQ(events.busErrors.size(), size_t(row.txErrors));
    // The first row stays below every limit and has no report, and back() on an empty vector is
    // undefined.
    if (!events.states.empty()) {
        EXPECT_EQ(events.states.back().status.sr, s.sr);
        EXPECT_FALSE(events.states.back().byCommand);
    }
}

// The rows sit on both sides of each limit: 88 and 96 for the warning, 120 and 128 for passive,
// 248 and the 32nd error for bus off, where 256 would no longer fit in 8 bits. Bus off keeps the
// warning bit but drops the passive one.
INSTANTIATE_TEST_SUITE_P(Limits, FaultConfinement,
                         ::testing::Values(LimitRow{11, 0, 88, 0},
                                           LimitRow{12, kSrErrorWarning, 96, 1},
                                           LimitRow{15, kSrErrorWarning, 120, 1},
                                           LimitRow{16, kSrErrorWarning | kSrErrorPassive, 128, 2},
                                           LimitRow{31, kSrErrorWarning | kSrErrorPassive, 248, 2},
                                           LimitRow{32, kSrBusOff | kSrErrorWarning | kSrOffBus,
                                                    kTxErrAfterBusOff, 3}));

TEST_F(Sja1000ModelTest, BusOffLeavesTheBusUntilStart) {
    TestNode peer(bus, k500k);
    StartQuietly();
    // The receive counter comes first. Starting txerr at 255 makes one sending error enough for
    // bus off, and the 5 shows that bus off clears rxerr too.
    model.SetErrorCounters(5, 255);
    model.InjectBusError(kTxBitError);
    ASSERT_FALSE(events.busErrors.empty());
    EXPECT_EQ(events.busErrors.back().status.txerr, 255);   // the error itself, saturated
    ControllerStatus s = model.Status();
    EXPECT_EQ(s.sr & kSrBusOff, kSrBusOff);
    EXPECT_EQ(s.mr & kMrResetMode, kMrResetMode);
    EXPECT_EQ(s.rxerr, 0);
    EXPECT_EQ(model.Send(CanFrame{}), SendResult::kNotOnBus);
    peer.Send(CanFrame{});
    EXPECT_TRUE(events.frames.empty());

    model.Start();
    s = model.Status();
    EXPECT_EQ(s.sr & (kSrBusOff | kSrErrorWarning | kSrOffBus), 0);
    EXPECT_EQ(s.txerr, 0);
    EXPECT_EQ(model.Send(CanFrame{}), SendResult::kSent);
    EXPECT_EQ(peer.FrameCount(), 1u);
}

TEST_F(Sja1000ModelTest, ReceiveErrorsCountOneAndSuccessCountsDown) {
    TestNode peer(bus, k500k);
    StartQuietly();
    // A receiving error adds 1 where a sending error adds 8, so it takes 96 of them to reach the
    // warning limit and give the single state report.
    for (int i = 0; i < 96; ++i) {
        model.InjectBusError(kRxFormError);
    }
    EXPECT_EQ(model.Status().rxerr, 96);
    ASSERT_EQ(events.states.size(), 1u);
    EXPECT_EQ(events.busErrors.back().status.ecc, kRxFormError);
    peer.Send(CanFrame{});
    EXPECT_EQ(model.Status().rxerr, 95);
    EXPECT_EQ(events.states.size(), 2u);   // back below the warning limit
    EXPECT_EQ(events.frames.size(), 1u);
    model.Send(CanFrame{});
    EXPECT_EQ(model.Status().txerr, 0);   // stays at 0
}

TEST_F(Sja1000ModelTest, SuccessfulReceptionFromPassiveDropsTo127) {
    TestNode peer(bus, k500k);
    StartQuietly();
    // Above 127 a good reception does not just take off 1: 200 becomes 127, not 199, which ends
    // error passive at once.
    model.SetErrorCounters(200, 0);
    peer.Send(CanFrame{});
    EXPECT_EQ(model.Status().rxerr, 127);
    EXPECT_EQ(model.Status().sr & kSrErrorPassive, 0);
}

TEST_F(Sja1000ModelTest, ListenOnlyFreezesCountersAndDoesNotSend) {
    TestNode peer(bus, k500k);
    model.SetListenOnly(true);
    StartQuietly();
    EXPECT_EQ(model.Status().mr, kMrListenOnly);
    // The error is still reported, but txerr stays at 0 where an active node would count 8.
    model.InjectBusError(kTxBitError);
    EXPECT_EQ(events.busErrors.size(), 1u);
    EXPECT_EQ(model.Status().txerr, 0);
    EXPECT_EQ(model.Send(CanFrame{}), SendResult::kListenOnly);
    EXPECT_EQ(peer.FrameCount(), 0u);
    peer.Send(CanFrame{});
    EXPECT_EQ(events.frames.size(), 1u);
}

TEST_F(Sja1000ModelTest, ForeignRateFramesAreReceiveErrors) {
    TestNode other(bus, 0x1C01);
    StartQuietly();
    other.Send(CanFrame{});
    ASSERT_EQ(events.busErrors.size(), 1u);
    EXPECT_EQ(events.busErrors[0].status.ecc, kEccForeignRate);
    EXPECT_EQ(model.Status().rxerr, 1);
    EXPECT_EQ(model.Status().ecc, kEccForeignRate);
}

TEST_F(Sja1000ModelTest, ResetClearsCountersAndListenOnly) {
    model.SetListenOnly(true);
    StartQuietly();
    model.SetListenOnly(false);
    // 100 is past the warning limit and 130 past the passive one, so Reset has to clear both state
    // bits along with the counters.
    model.SetErrorCounters(100, 130);
    model.Reset();
    ControllerStatus s = model.Status();
    EXPECT_EQ(s.rxerr, 0);
    EXPECT_EQ(s.txerr, 0);
    EXPECT_EQ(s.mr, kMrResetMode);
    EXPECT_EQ(s.sr & (kSrErrorWarning | kSrErrorPassive | kSrOffBus), kSrOffBus);
}

TEST_F(Sja1000ModelTest, NoEventsAfterShutdown) {
    StartQuietly();
    model.Shutdown();
    EXPECT_EQ(bus->NodeCount(), 0u);
    model.InjectBusError(kTxBitError);
    EXPECT_TRUE(events.busErrors.empty());
}

}  // namespace
}  // namespace qbx::emu
