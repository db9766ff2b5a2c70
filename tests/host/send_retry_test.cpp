// The rule for a full transmit queue, on every machine: the frame is offered
// again while room is waited for within the bound, then refused, never sent
// twice. Once on its own against a scripted queue and clock, once under the
// PeliCAN driver (a board on a controller that sends by the rule), where the
// driver's frame counters must stay exact and a refusal is Send's -7.
#include <gtest/gtest.h>

#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include <deque>
#include <memory>
#include <mutex>

#include "host/send_retry.h"
#include "pcan_board.h"
#include "support/recording_facade.h"

namespace qbx::host {
namespace {

// Checks a send loop that offers a frame again while the transmit queue is full, first by itself
// and then beneath a driver. ScriptedPort plays both queue and clock: the loop calls its TrySend,
// NowMs and WaitForRoom, and no real time passes. RetryingController puts the same loop and port
// behind a board, so the last test can set a script, send through the facade and compare the
// port's counts with the driver's. The bound here is 100 ms in waits of 10 ms.
constexpr SendRetryBound kBound{100, 10};

// A transmit queue that answers from a script (then `afterScript`), on a clock
// that only the waits move.
struct ScriptedPort {
    std::deque<SendAttempt> script;
    SendAttempt afterScript = SendAttempt::kQueueFull;
    // This is 64 ms before the 32-bit wrap, so a run of 100 ms crosses it: after the seventh wait
    // of 10 the clock reads 6. A limit kept as start plus bound would be 36, below the start, and
    // a plain comparison would end the run at once.
    uint32_t clockMs = 0xFFFFFFC0u;   // wraps during the run
    unsigned tries = 0;
    unsigned sent = 0;
    unsigned waitedMs = 0;

    SendAttempt TrySend() {
        ++tries;
        // The script is used up first, then afterScript answers for good, so a row need not know
        // how many offers will come.
        SendAttempt a = afterScript;
        if (!script.empty()) {
            a = script.front();
            script.pop_front();
        }
        sent += a == SendAttempt::kSent;
        return a;
    }
    uint32_t NowMs() const { return clockMs; }
    void WaitForRoom(uint32_t ms) {
        clockMs += ms;
        waitedMs += ms;
    }
};

struct RetryRow {
    const char* name;
    std::deque<SendAttempt> script;
    SendAttempt afterScript;
    board::SendResult result;
    unsigned tries;
    unsigned sent;
    unsigned waitedMs;
};

constexpr SendAttempt kFull = SendAttempt::kQueueFull;
constexpr SendAttempt kSent = SendAttempt::kSent;
constexpr SendAttempt kFailed = SendAttempt::kFailed;

std::deque<SendAttempt> Full(size_t n) { return std::deque<SendAttempt>(n, kFull); }

class SendRetry : public ::testing::TestWithParam<RetryRow> {};

TEST_P(SendRetry, OffersTheFrameAgainWithinTheBoundOnly) {
    const RetryRow& row = GetParam();
    ScriptedPort port;
    port.script = row.script;
    port.afterScript = row.afterScript;
    EXPECT_EQ(SendWithinBound(port, kBound), row.result);
    EXPECT_EQ(port.tries, row.tries);
    EXPECT_EQ(port.sent, row.sent) << "sent once or not at all";
    EXPECT_EQ(port.waitedMs, row.waitedMs);
}

// Offers fall at 0, 10 and so on to 100 ms, which makes eleven: after ten full answers the last
// can still succeed, after eleven the frame is refused. A kFailed answer ends the run without a
// wait, so RefusedForGood has one offer and 0 ms. The names become parts of the test names and
// must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(
    Queues, SendRetry,
    ::testing::Values(
        RetryRow{"RoomAtOnce", {}, kSent, board::SendResult::kSent, 1, 1, 0},
        RetryRow{"FullThenFree", {kFull, kFull}, kSent, board::SendResult::kSent, 3, 1, 20},
        RetryRow{"FreeAtTheLastOffer", Full(10), kSent, board::SendResult::kSent, 11, 1, 100},
        RetryRow{"FullPastTheBound", Full(11), kSent, board::SendResult::kRefused, 11, 0, 100},
        RetryRow{"FullForGood", {}, kFull, board::SendResult::kRefused, 11, 0, 100},
        RetryRow{"RefusedForGood", {}, kFailed, board::SendResult::kRefused, 1, 0, 0},
        RetryRow{"FullThenRefused", {kFull}, kFailed, board::SendResult::kRefused, 2, 0, 10}),
    [](const ::testing::TestParamInfo<RetryRow>& info) { return info.param.name; });

// The bound is no multiple of the step: offers come at 0, 10, 20 and 25 ms, so the last wait is
// cut short and still followed by an offer.
TEST(SendRetryWaits, NeverWaitPastTheBound) {
    ScriptedPort port;
    port.afterScript = kFull;
    EXPECT_EQ(SendWithinBound(port, SendRetryBound{25, 10}), board::SendResult::kRefused);
    EXPECT_EQ(port.waitedMs, 25u) << "10 + 10 + the 5 left";
    EXPECT_EQ(port.tries, 4u);
}

// A controller on the bus at once that sends by the rule into a scripted queue.
class RetryingController final : public board::CanController {
public:
    void SetEvents(board::CanControllerEvents* events) override { events_ = events; }
    void LoadBitTiming(board::BitTiming timing) override { timing_ = timing; }
    board::BitTiming LoadedBitTiming() const override { return timing_; }
    void SetListenOnly(bool) override {}
    board::StartResult Start() override {
        SetStarted(true);
        return board::StartResult::kStarted;
    }
    void Stop() override { SetStarted(false); }
    void Reset() override { SetStarted(false); }
    board::SendResult Send(const board::CanFrame&) override {
        // Held through all the retries, which does not stall anyone for long because the port's
        // waits only move a number.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) return board::SendResult::kNotOnBus;
        return SendWithinBound(port_, kBound);
    }
    board::ControllerStatus Status() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        return StatusLocked();
    }
    void Shutdown() override { events_ = nullptr; }

    void Script(std::deque<SendAttempt> script, SendAttempt after) {
        std::lock_guard<std::mutex> lock(mutex_);
        port_.script = std::move(script);
        port_.afterScript = after;
        // The counts start over with a new script, while the port's clock and waitedMs run on.
        port_.tries = port_.sent = 0;
    }
    unsigned Sent() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return port_.sent;
    }
    unsigned Tries() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return port_.tries;
    }

private:
    // The caller holds mutex_. The transmit buffer is reported free even while the port answers
    // full, so a full queue shows only in Send's result.
    board::ControllerStatus StatusLocked() const {
        board::ControllerStatus s;
        s.sr = board::sja1000::kSrTransmitBufferFree | (started_ ? 0 : board::sja1000::kSrOffBus);
        s.mr = started_ ? 0 : board::sja1000::kMrResetMode;
        return s;
    }
    void SetStarted(bool on) {
        board::ControllerError e;
        e.byCommand = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = on;
            e.status = StatusLocked();
        }
        // Called after the lock is released: a receiver that asked for Status() from here would
        // otherwise block on mutex_, which is not recursive.
        if (events_) events_->OnControllerError(e);
    }

    board::CanControllerEvents* events_ = nullptr;
    mutable std::mutex mutex_;
    ScriptedPort port_;
    board::BitTiming timing_;
    bool started_ = false;
};

class SendRetryUnderTheDriver : public ::testing::Test {
protected:
    SendRetryUnderTheDriver() {
        auto controller = std::make_unique<RetryingController>();
        // Taken before the move below, which leaves the local pointer null; the board owns the
        // controller from then on.
        controller_ = controller.get();
        board_ = std::make_unique<emu::PcanBoard>("mpcan_retry_test", std::move(controller));
        EXPECT_EQ(board_->Register(), 0);
        facade_ = std::make_unique<test::RecordingFacade>("mpcan_retry_test", recorder_);
    }
    ~SendRetryUnderTheDriver() override {
        // The facade goes before the board it talks to is unregistered.
        facade_.reset();
        board_->Unregister();
    }

    long SendOne() {
        uint8_t data[2] = {0x11, 0x22};
        return facade_->Send(0x123, 2, data);
    }
    uint32_t SentCounted() {
        __deviceStatus status{};
        EXPECT_EQ(facade_->GetDeviceStatus(&status), QBX_OK);
        return status.sentStdMessages;
    }

    std::shared_ptr<test::Recorder> recorder_ = std::make_shared<test::Recorder>();
    RetryingController* controller_ = nullptr;
    std::unique_ptr<emu::PcanBoard> board_;
    std::unique_ptr<test::RecordingFacade> facade_;
};

TEST_F(SendRetryUnderTheDriver, AQueueThatFreesInTimeSendsOnceAndOneThatStaysFullFailsSend) {
    ASSERT_EQ(facade_->Setup(0), QBX_OK);
    ASSERT_EQ(facade_->BusOn(500, 0), QBX_OK);
    ASSERT_TRUE(recorder_->WaitUntil([&](const test::Recorder&) { return test::BusUnavailable(*facade_) == 0; }));

    controller_->Script(Full(3), kSent);
    EXPECT_EQ(SendOne(), QBX_OK);
    EXPECT_EQ(controller_->Sent(), 1u);
    EXPECT_EQ(controller_->Tries(), 4u);
    EXPECT_EQ(SentCounted(), 1u);

    // Script sets the port's count back to 0 but the driver's stays at 1, so the checks below
    // expect different numbers.
    controller_->Script({}, kFull);
    EXPECT_EQ(SendOne(), QBX_E_IOCTL_FAILED) << "the refusal is the send failure";
    EXPECT_EQ(controller_->Sent(), 0u) << "nothing went out";
    EXPECT_EQ(controller_->Tries(), 11u) << "offered within the bound only";
    EXPECT_EQ(SentCounted(), 1u) << "a refused frame is not counted";

    controller_->Script({kFull}, kSent);
    EXPECT_EQ(SendOne(), QBX_OK);
    EXPECT_EQ(controller_->Sent(), 1u) << "the next frame goes out once";
    EXPECT_EQ(SentCounted(), 2u);
}

}  // namespace
}  // namespace qbx::host
