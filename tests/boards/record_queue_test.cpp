// The board's record queue between a producer and a consumer on two threads
// (no lock between them), and the PeliCAN board around it: senders queueing
// frames while a driver thread reads them and waits for the board's signal
// whenever it finds nothing. Every record arrives once and in order, or is
// counted as dropped; no signal is lost.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "formats/pcan_record_codec.h"
#include "pcan_board.h"

namespace qbx::board {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(20);

PcanRecord Numbered(uint32_t n) {
    PcanRecord r{};
    r[0] = pcan::kKindMessage;
    std::memcpy(r.data() + 4, &n, sizeof n);
    return r;
}

uint32_t NumberOf(const uint8_t* record) {
    uint32_t n;
    std::memcpy(&n, record + 4, sizeof n);
    return n;
}

PcanRecord OverrunRecord() {
    PcanRecord r{};
    r[0] = 0xEE;
    return r;
}

TEST(RecordQueue, KeepsTheLastSlotForOneOverrunUntilTheConsumerMakesRoom) {
    RecordQueue queue(4);
    using O = RecordQueue::Outcome;
    EXPECT_EQ(queue.Push(Numbered(1), OverrunRecord()), O::kQueued);
    EXPECT_EQ(queue.Push(Numbered(2), OverrunRecord()), O::kQueued);
    EXPECT_EQ(queue.Push(Numbered(3), OverrunRecord()), O::kQueued);
    EXPECT_EQ(queue.Push(Numbered(4), OverrunRecord()), O::kOverrun);
    EXPECT_EQ(queue.Push(Numbered(5), OverrunRecord()), O::kDropped);
    EXPECT_EQ(queue.Size(), 4u);
    EXPECT_EQ(queue.Dropped(), 2u);
    std::array<uint8_t, 2 * pcan::kRecordSize> out{};
    ASSERT_EQ(queue.Pop(out.data(), 2), 2u);
    EXPECT_EQ(NumberOf(out.data()), 1u);
    EXPECT_EQ(NumberOf(out.data() + pcan::kRecordSize), 2u);
    EXPECT_EQ(queue.Push(Numbered(6), OverrunRecord()), O::kQueued);
    EXPECT_EQ(queue.Push(Numbered(7), OverrunRecord()), O::kOverrun) << "room was made: a new overrun";
    ASSERT_EQ(queue.Pop(out.data(), 2), 2u);
    EXPECT_EQ(NumberOf(out.data()), 3u);
    EXPECT_EQ(out[pcan::kRecordSize], 0xEE);
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Capacity(), 4u);
}

// A producer pushes numbered records as fast as it can into a small queue
// while a consumer pops them: the consumer sees increasing numbers, an
// overrun record before every gap, and received plus dropped is what was
// sent.
TEST(RecordQueue, ProducerAndConsumerOnTwoThreadsLoseNothingUnaccounted) {
    constexpr uint32_t kRecords = 200000;
    RecordQueue queue(64);
    std::atomic<bool> produced{false};
    std::thread producer([&] {
        for (uint32_t n = 1; n <= kRecords; ++n) {
            queue.Push(Numbered(n), OverrunRecord());
            if (n % 64 == 0) std::this_thread::yield();   // lets the consumer in now and then
        }
        produced = true;
    });
    uint64_t received = 0, overruns = 0, gaps = 0;
    uint32_t last = 0;
    bool overrunSeen = false, ordered = true;
    std::array<uint8_t, 20 * pcan::kRecordSize> out{};
    const auto deadline = Clock::now() + kDeadline;
    while (Clock::now() < deadline) {
        const bool done = produced.load();
        const size_t n = queue.Pop(out.data(), 20);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* r = out.data() + i * pcan::kRecordSize;
            if (r[0] == 0xEE) {
                ++overruns;
                overrunSeen = true;
                continue;
            }
            const uint32_t number = NumberOf(r);
            ordered = ordered && number > last;
            if (number != last + 1) {
                ++gaps;
                ordered = ordered && overrunSeen;   // a gap comes after an overrun record
            }
            overrunSeen = false;
            last = number;
            ++received;
        }
        if (n == 0 && done) break;
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received + queue.Dropped(), kRecords) << "every record was received or counted as dropped";
    EXPECT_LE(gaps, overruns);
    EXPECT_EQ(overruns == 0, queue.Dropped() == 0) << "drops are reported";
}

bool NotifySignal(void* context, QBXHandle);

// Signals the board gives, for a reader that waits for them with a deadline.
struct SignalWaiter {
    std::mutex mutex;
    std::condition_variable changed;
    uint64_t count = 0;

    bool WaitBeyond(uint64_t seen, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_until(lock, deadline, [&] { return count > seen; });
    }
    uint64_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
};

bool NotifySignal(void* context, QBXHandle) {
    auto* waiter = static_cast<SignalWaiter*>(context);
    {
        std::lock_guard<std::mutex> lock(waiter->mutex);
        ++waiter->count;
    }
    waiter->changed.notify_all();
    return true;
}

class IdleController final : public CanController {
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

private:
    BitTiming timing_;
};

// How the driver looks: as the PeliCAN driver does (a pending request, a read
// of what waits, and a wait only when the pending request found nothing), or
// with reads alone (a wait whenever a read got fewer records than it asked).
struct ReaderStyle {
    const char* what;
    bool pendingFirst;
};

void PrintTo(const ReaderStyle& style, std::ostream* out) { *out << style.what; }

class PcanBoardQueue : public ::testing::TestWithParam<ReaderStyle> {};

// Two senders queue frames one at a time (each its own identifier range)
// while the driver reads. A signal lost between the driver's empty look and a
// frame would leave the driver waiting until the deadline.
TEST_P(PcanBoardQueue, SendersAndAReadingDriverLoseNoFrameAndNoSignal) {
    constexpr uint32_t kPerSender = 20000;
    SignalWaiter signals;
    PcanBoardConfig config;
    config.queueCapacity = 8 * kPerSender;   // no drop: every frame must arrive
    config.reportBusOnOff = false;
    PcanBoard board("mpcan_queue_stress", std::make_unique<IdleController>(), config);
    board.SetSignalHook(&NotifySignal, &signals);
    ASSERT_TRUE(board.OnOpen());
    std::array<uint8_t, pcan::kRegisterBufferSize> reg{};
    ASSERT_TRUE(pcan::WriteRegisterEventBuffer(reg, 0x51));
    uint32_t returned = 0;
    ASSERT_TRUE(board.OnControl(pcan::kIoctlRegisterEvent, reg.data(), uint32_t(reg.size()), &returned));

    auto send = [&](uint32_t base) {
        std::vector<CanFrame> one(1);
        one[0].ext = true;
        for (uint32_t i = 0; i < kPerSender; ++i) {
            one[0].id = base + i;
            board.InjectFrames(one);
        }
    };
    std::thread first(send, 0x100000u), second(send, 0x200000u);

    uint32_t next[2] = {0x100000u, 0x200000u};
    uint64_t received = 0;
    bool ordered = true, timedOut = false;
    const auto deadline = Clock::now() + kDeadline;
    std::vector<uint8_t> buffer(pcan::kReadBufferSize);
    while (received < 2 * kPerSender && !timedOut) {
        const uint64_t seen = signals.Count();
        uint32_t wanted = pcan::kMaxRecordsPerRead;
        if (GetParam().pendingFirst) {
            std::array<uint8_t, pcan::kPendingBufferSize> pending{};
            ASSERT_TRUE(board.OnControl(pcan::kIoctlPending, pending.data(), uint32_t(pending.size()), &returned));
            wanted = std::min<uint32_t>(pcan::ReadIoctlCount(pending) / pcan::kRecordSize, wanted);
            if (wanted == 0) {
                timedOut = !signals.WaitBeyond(seen, deadline);
                continue;
            }
        }
        ASSERT_TRUE(pcan::WriteIoctlHeader(buffer, wanted));
        ASSERT_TRUE(board.OnControl(pcan::kIoctlReadRecords, buffer.data(), uint32_t(buffer.size()), &returned));
        const uint32_t delivered = pcan::RecordsDelivered(returned, pcan::kMaxRecordsPerRead);
        for (uint32_t i = 0; i < delivered; ++i) {
            const pcan::ConstRecord r = pcan::RecordAt(buffer.data() + pcan::kOffIoctlPayload + i * pcan::kRecordSize);
            ASSERT_EQ(r[pcan::kOffKind], pcan::kKindMessage);
            const uint32_t id = pcan::DecodeMessageRecord(r).id;
            uint32_t& expected = next[id >= 0x200000u ? 1 : 0];
            ordered = ordered && id == expected;
            expected = id + 1;
            ++received;
        }
        if (!GetParam().pendingFirst && delivered < wanted && received < 2 * kPerSender) {
            timedOut = !signals.WaitBeyond(seen, deadline);
        }
    }
    first.join();
    second.join();
    EXPECT_FALSE(timedOut) << "the driver waited for a signal that never came, " << received << " frames read";
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, 2u * kPerSender);
    EXPECT_EQ(board.RecordsDropped(), 0u);
    EXPECT_EQ(board.RecordsWaiting(), 0u);
    board.OnClose();
}

INSTANTIATE_TEST_SUITE_P(Readers, PcanBoardQueue,
                         ::testing::Values(ReaderStyle{"PendingThenRead", true}, ReaderStyle{"ReadsOnly", false}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace qbx::board
