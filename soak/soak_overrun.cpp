#include "soak_overrun.h"

#include <qbxl2/can_device.h>
#include <qbxl2/report_layout.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "pcan_board.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::soak {

namespace {

constexpr unsigned short kBitRate = 500;
constexpr uint16_t kMacro500k = 0x1C00;
constexpr uint32_t kStreamId = 0x2A0;
// A small queue, so that every burst below can overrun it.
constexpr size_t kQueueCapacity = 64;
// How long a hook may hold the service thread at most (the burst takes far less).
constexpr auto kHoldLimit = std::chrono::seconds(2);
// How long the driver may take to read what waits once it can read again.
constexpr auto kCatchUpDeadline = std::chrono::seconds(10);

enum class Pause { kNone, kBoardSilent, kHookHolds, kCount };

// The receiving device: checks that the numbers of its stream rise, counts the
// frames missing between two of them and whether an overrun report came in
// between; its hook can hold the service thread (the driver stops reading).
class OverrunFacade : public CCANDevice {
public:
    explicit OverrunFacade(const std::string& name) : CCANDevice(const_cast<char*>(name.c_str())) {}
    ~OverrunFacade() override {
        Release();
        StopDevice();
    }

    long OnMessage(CCANRequest* request) override {
        if (request->id != kStreamId || request->len < 4) return -14;
        uint32_t number = 0;
        std::memcpy(&number, request->dataArea, sizeof number);
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kHoldLimit, [&] { return !holding_; });
        if (number <= last_) {
            ++disorder_;
        } else if (number > last_ + 1) {
            gapFrames_ += number - last_ - 1;
            if (!overrunSinceFrame_) ++unreportedGaps_;
        }
        last_ = std::max(last_, number);
        overrunSinceFrame_ = false;
        ++received_;
        changed_.notify_all();
        return -14;
    }
    long OnError(CErrRequest* request) override {
        if (request->subType == QBX_ERROR_OVERRUN) {
            std::lock_guard<std::mutex> lock(mutex_);
            overrunSinceFrame_ = true;
            ++overrunReports_;
        }
        return CCANDevice::OnError(request);
    }

    void Hold() {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            holding_ = false;
        }
        changed_.notify_all();
    }
    // True once `count` stream frames arrived in all.
    bool WaitForReceived(uint64_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return received_ >= count; });
    }

    struct Figures {
        uint64_t received, gapFrames, unreportedGaps, disorder, overrunReports;
        uint32_t last;
        bool overrunAfterLast;
    };
    Figures Read() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return {received_, gapFrames_, unreportedGaps_, disorder_, overrunReports_, last_, overrunSinceFrame_};
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    uint32_t last_ = 0;
    bool overrunSinceFrame_ = false;
    uint64_t received_ = 0, gapFrames_ = 0, unreportedGaps_ = 0, disorder_ = 0, overrunReports_ = 0;
};

emu::PcanBoardConfig SmallQueue() {
    emu::PcanBoardConfig config;
    config.queueCapacity = kQueueCapacity;
    return config;
}

}  // namespace

struct OverrunSoak::Impl {
    Impl(const Options& options, Counters& counters)
        : random(options.seed, 2000),
          counters(counters),
          bus(emu::VirtualBus::Get("soak_overrun_bus")),
          board(std::make_unique<emu::PcanBoard>("mpcan_soak_overrun", bus, SmallQueue())),
          peer(std::make_unique<emu::TestNode>(bus, kMacro500k)) {
        peer->SetCountOnly(true);
    }

    void BurstLoop(StopFlag& stop);
    void SendBurst(size_t frames);
    void StopReading(Pause pause);
    void ResumeReading();
    // Frames the driver still owes: those sent and not dropped by the queue.
    uint64_t Deliverable() const { return sent - (board->RecordsDropped() - droppedAtStart); }

    Random random;
    Counters& counters;
    std::shared_ptr<emu::VirtualBus> bus;
    std::unique_ptr<emu::PcanBoard> board;
    std::unique_ptr<emu::TestNode> peer;
    std::unique_ptr<OverrunFacade> device;
    std::thread burstThread;
    uint64_t droppedAtStart = 0;
    uint64_t sent = 0;      // the burst thread's, read after it was joined
    uint64_t stalls = 0;    // times the driver did not catch up
    uint32_t nextNumber = 1;
};

void OverrunSoak::Impl::SendBurst(size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        emu::CanFrame frame;
        frame.id = kStreamId;
        frame.dlc = 8;
        std::memcpy(frame.data, &nextNumber, sizeof nextNumber);
        if (peer->Send(frame)) {
            ++nextNumber;
            ++sent;
        }
    }
}

void OverrunSoak::Impl::StopReading(Pause pause) {
    if (pause == Pause::kBoardSilent) board->StopAnswering();
    if (pause == Pause::kHookHolds) device->Hold();
}

// No frame follows until the driver has caught up: it must be woken by the
// resumption itself.
void OverrunSoak::Impl::ResumeReading() {
    board->ResumeAnswering();
    device->Release();
}

void OverrunSoak::Impl::BurstLoop(StopFlag& stop) {
    static const char* const kPauseNames[] = {"pcan.overrun.free", "pcan.overrun.silent", "pcan.overrun.held"};
    while (!stop.IsSet()) {
        const auto pause = Pause(random.Below(uint32_t(Pause::kCount)));
        StopReading(pause);
        // From half the queue up to more than three queues at once.
        SendBurst(kQueueCapacity / 2 + random.Below(3 * kQueueCapacity));
        ResumeReading();
        counters.Add(kPauseNames[int(pause)]);
        if (!device->WaitForReceived(Deliverable(), kCatchUpDeadline)) {
            ++stalls;
            counters.Add("pcan.overrun.stalled");
        }
        // A short rest, so that the part leaves the others their share of the machine.
        stop.WaitFor(std::chrono::milliseconds(1 + random.Below(3)));
    }
}

OverrunSoak::OverrunSoak(const Options& options, Counters& counters)
    : impl_(std::make_unique<Impl>(options, counters)) {}

OverrunSoak::~OverrunSoak() {
    if (impl_) impl_->device.reset();
}

bool OverrunSoak::Start(StopFlag& stop) {
    Impl& p = *impl_;
    if (p.board->Register() != 0) return false;
    p.device = std::make_unique<OverrunFacade>(p.board->Name());
    if (p.device->Setup(0) != 0 || p.device->BusOn(kBitRate, 0) != 0) return false;
    p.droppedAtStart = p.board->RecordsDropped();
    p.burstThread = std::thread([&p, &stop] { p.BurstLoop(stop); });
    return true;
}

void OverrunSoak::Finish() {
    Impl& p = *impl_;
    if (p.burstThread.joinable()) p.burstThread.join();
    if (!p.device) return;
    p.ResumeReading();
    if (!p.device->WaitForReceived(p.Deliverable(), kCatchUpDeadline)) ++p.stalls;
}

bool OverrunSoak::Report() const {
    const Impl& p = *impl_;
    if (!p.device) return false;
    const OverrunFacade::Figures f = p.device->Read();
    const uint64_t dropped = p.board->RecordsDropped() - p.droppedAtStart;
    // Frames dropped after the last one delivered show as no gap; an overrun
    // report after that frame must tell of them.
    const uint64_t tail = p.sent - f.last;
    const bool kept = f.received + dropped == p.sent && f.gapFrames + tail == dropped && f.disorder == 0 &&
                      f.unreportedGaps == 0 && (tail == 0 || f.overrunAfterLast) && p.stalls == 0;
    std::printf("pcan overrun: sent %llu, received %llu, dropped by the full queue %llu (%llu overrun reports), "
                "unreported gaps %llu, out of order %llu, no catch-up after resuming %llu%s\n",
                (unsigned long long)p.sent, (unsigned long long)f.received, (unsigned long long)dropped,
                (unsigned long long)f.overrunReports, (unsigned long long)f.unreportedGaps,
                (unsigned long long)f.disorder, (unsigned long long)p.stalls, kept ? "" : "  <-- FRAMES UNACCOUNTED");
    return kept;
}

}  // namespace qbx::soak
