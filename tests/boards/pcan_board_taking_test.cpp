// The library's PeliCAN board on a controller that queues frames itself, as
// the SocketCAN controller does: a pending or read request takes what the
// controller holds (Take), frames and error events in the order they came,
// without signalling the driver's event, which the driver is serving.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <vector>

#include "formats/pcan_record_codec.h"
#include "pcan_board.h"
#include "support/frames.h"

namespace qbx::board {
namespace {

constexpr QBXHandle kEvent = 0x1234;

// What the controller holds: a frame, or an error event.
struct Held {
    bool isError = false;
    CanFrame frame;
    ControllerError error;
};

// Holds frames and errors until the board takes them; remembers what it was asked.
class TakingController final : public CanController {
public:
    void SetEvents(CanControllerEvents*) override {}
    void LoadBitTiming(BitTiming timing) override { timing_ = timing; }
    BitTiming LoadedBitTiming() const override { return timing_; }
    void SetListenOnly(bool) override {}
    StartResult Start() override { return StartResult::kStarted; }
    void Stop() override {}
    void Reset() override {}
    SendResult Send(const CanFrame&) override { return SendResult::kSent; }
    ControllerStatus Status() const override { return ControllerStatus{}; }
    void Shutdown() override {}
    void WatchWith(QBXHandle event) override { watched = event; }
    bool HasOwnQueue() const override { return true; }
    bool Take(Intake& into, size_t max) override {
        asked.push_back(max);
        into.Clear();
        while (!held.empty() && into.taken < max && into.frameCount < Intake::kMaxFrames) {
            const Held& h = held.front();
            if (h.isError) {
                into.errors[into.errorCount++] = Intake::Error{into.frameCount, h.error};
            } else {
                into.frames[into.frameCount++] = h.frame;
            }
            ++into.taken;
            held.pop_front();
        }
        return !held.empty();
    }

    void HoldFrame(uint32_t id) { held.push_back(Held{false, qbx::test::MakeFrame(id, {uint8_t(id)}), {}}); }
    void HoldError(ControllerError::Kind kind) {
        Held h;
        h.isError = true;
        h.error.kind = kind;
        h.error.status.sr = sja1000::kSrErrorWarning;
        held.push_back(h);
    }

    std::deque<Held> held;
    std::vector<size_t> asked;
    QBXHandle watched = QBX_NO_HANDLE;

private:
    BitTiming timing_;
};

bool CountSignal(void* context, QBXHandle) {
    ++*static_cast<int*>(context);
    return true;
}

class PcanBoardTaking : public ::testing::Test {
protected:
    PcanBoardTaking() {
        auto controller = std::make_unique<TakingController>();
        controller_ = controller.get();
        board_ = std::make_unique<PcanBoard>("mpcan_taking_test", std::move(controller));
        board_->SetSignalHook(&CountSignal, &signals_);
        EXPECT_TRUE(board_->OnOpen());
        std::array<uint8_t, pcan::kRegisterBufferSize> b{};
        EXPECT_TRUE(pcan::WriteRegisterEventBuffer(b, kEvent));
        uint32_t returned = 0;
        EXPECT_TRUE(board_->OnControl(pcan::kIoctlRegisterEvent, b.data(), uint32_t(b.size()), &returned));
    }
    ~PcanBoardTaking() override { board_->OnClose(); }

    // The bytes of records the pending request reports.
    uint32_t Pending() {
        std::array<uint8_t, pcan::kPendingBufferSize> b{};
        uint32_t returned = 0;
        EXPECT_TRUE(board_->OnControl(pcan::kIoctlPending, b.data(), uint32_t(b.size()), &returned));
        return pcan::ReadIoctlCount(b);
    }
    // The kinds (byte 0) and, for messages, the identifiers of what a read gives.
    std::vector<uint32_t> Read(uint32_t count) {
        std::vector<uint8_t> b(pcan::kReadBufferSize, 0);
        EXPECT_TRUE(pcan::WriteIoctlHeader(b, count));
        uint32_t returned = 0;
        EXPECT_TRUE(board_->OnControl(pcan::kIoctlReadRecords, b.data(), uint32_t(b.size()), &returned));
        std::vector<uint32_t> seen;
        for (uint32_t i = 0; i < pcan::RecordsDelivered(returned, pcan::kMaxRecordsPerRead); ++i) {
            const pcan::ConstRecord r = pcan::RecordAt(b.data() + pcan::kOffIoctlPayload + i * pcan::kRecordSize);
            seen.push_back(r[pcan::kOffKind] == pcan::kKindMessage ? pcan::DecodeMessageRecord(r).id
                                                                   : 0x1000u + r[pcan::kOffErrCode]);
        }
        return seen;
    }

    int signals_ = 0;
    TakingController* controller_ = nullptr;
    std::unique_ptr<PcanBoard> board_;
};

TEST_F(PcanBoardTaking, APendingRequestTakesFramesAndErrorsInTheirOrderWithoutASignal) {
    EXPECT_EQ(controller_->watched, kEvent) << "the controller ends the driver's wait";
    controller_->HoldFrame(0x101);
    controller_->HoldError(ControllerError::kStateChange);
    controller_->HoldFrame(0x102);
    controller_->HoldError(ControllerError::kOverrun);
    controller_->HoldFrame(0x103);
    EXPECT_EQ(Pending(), 5 * pcan::kRecordSize);
    ASSERT_EQ(controller_->asked.size(), 1u);
    EXPECT_EQ(controller_->asked[0], PcanBoard::kMaxFramesPerLook);
    EXPECT_EQ(signals_, 0) << "the driver is looking: no signal";
    EXPECT_EQ(Read(5), (std::vector<uint32_t>{0x101, 0x1000u + pcan::kErrState, 0x102,
                                               0x1000u + pcan::kErrOverrun, 0x103}));
    EXPECT_EQ(controller_->asked.size(), 1u) << "a read the queue fills takes nothing";
    EXPECT_TRUE(Read(20).empty());
    EXPECT_EQ(controller_->asked.size(), 2u) << "one the queue cannot fill looks first";
    EXPECT_EQ(signals_, 0);
}

TEST_F(PcanBoardTaking, ALookTakesAtMostItsLimitAndTheRestStaysWithTheController) {
    const size_t held = PcanBoard::kMaxFramesPerLook + 10;
    for (size_t i = 0; i < held; ++i) controller_->HoldFrame(uint32_t(i & 0x7FF));
    EXPECT_EQ(Pending(), PcanBoard::kMaxFramesPerLook * pcan::kRecordSize);
    EXPECT_EQ(controller_->held.size(), 10u);
    size_t asked = 0;
    for (size_t max : controller_->asked) {
        EXPECT_LE(max, PcanBoard::kMaxFramesPerLook - asked);
        asked += std::min(max, size_t(Intake::kMaxFrames));
    }
    EXPECT_EQ(asked, PcanBoard::kMaxFramesPerLook);
    EXPECT_EQ(signals_, 0);
}

}  // namespace
}  // namespace qbx::board
