/*
 * Runs a numbered stream of frames between two emulated boards while a second thread disturbs
 * both, then checks that every accepted frame is accounted for. The send thread advances the frame
 * number, the receiving facade counts arrivals under its own mutex, and the atomic sent count is
 * what they are compared with. The order is Start, setting the stop flag, Finish, then Report: the
 * figures are comparable only once the threads are joined and the queue has drained.
 */
#include "soak_pcan.h"

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "pcan_board.h"
#include "virtual_bus.h"

namespace qbx::soak {

namespace {

constexpr unsigned short kBitRate = 500;
// Pair 0 sends on 0x100, pair 3 on 0x103; the sum has to stay below kChurnLower, or rule changes
// could reject the stream.
constexpr uint32_t kStreamIdBase = 0x100;
// Filter rules are changed inside this range only: the stream's identifiers
// stay outside, so every rule set lets them pass.
constexpr uint32_t kChurnLower = 0x600;
constexpr uint32_t kChurnUpper = 0x700;
constexpr auto kDrainDeadline = std::chrono::seconds(20);

// The receiver: counts frames of its stream and checks their numbers rise.
class ReceivingFacade : public CCANDevice {
public:
    ReceivingFacade(const std::string& name, uint32_t streamId)
        : CCANDevice(const_cast<char*>(name.c_str())), streamId_(streamId) {}
    // Stops the device while the mutex and counters still exist; by the time the base destructor
    // runs they are gone.
    ~ReceivingFacade() override { StopDevice(); }

    // Only frames of the stream with a complete 4-byte number are counted. -14 declines every
    // frame, so the dispatcher offers it to the driver's hook and, if that declines too, deletes
    // it.
    long OnMessage(CCANRequest* request) override {
        if (request->id == streamId_ && request->len >= 4) {
            uint32_t number = 0;
            std::memcpy(&number, request->dataArea, sizeof number);
            std::lock_guard<std::mutex> lock(mutex_);
            // Gaps are not disorder, since a full board queue may drop records: 1, 3, 4 counts
            // nothing, while 1, 3, 2, 4 counts one, as does a repeated number.
            if (received_ > 0 && number <= last_) ++outOfOrder_;
            last_ = number;
            ++received_;
        }
        return -14;
    }
    uint64_t Received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }
    uint64_t OutOfOrder() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return outOfOrder_;
    }

private:
    const uint32_t streamId_;
    mutable std::mutex mutex_;
    uint64_t received_ = 0;
    uint32_t last_ = 0;
    uint64_t outOfOrder_ = 0;
};

bool StartDevice(CCANDevice& device) {
    return device.Setup(0) == 0 && device.BusOn(kBitRate, 0) == 0;
}

}  // namespace

struct DeliveryPair::Impl {
    Impl(int index, const Options& options, Counters& counters)
        : index(index),
          random(options.seed, 1000 + uint32_t(index)),
          counters(counters),
          bus(emu::VirtualBus::Get("soak_bus_" + std::to_string(index))),
          senderBoard(std::make_unique<emu::PcanBoard>("mpcan_soak_tx" + std::to_string(index), bus)),
          receiverBoard(std::make_unique<emu::PcanBoard>("mpcan_soak_rx" + std::to_string(index), bus)),
          streamId(kStreamIdBase + uint32_t(index)),
          burst(options.burst) {}

    void SendLoop(StopFlag& stop);
    void ChaosLoop(StopFlag& stop);
    void ChurnRules();
    void SendBurst(int frames);

    int index;
    Random random;
    Counters& counters;
    std::shared_ptr<emu::VirtualBus> bus;
    std::unique_ptr<emu::PcanBoard> senderBoard, receiverBoard;
    uint32_t streamId;
    int burst;
    std::unique_ptr<CCANDevice> sender;
    std::unique_ptr<ReceivingFacade> receiver;
    std::atomic<uint64_t> sent{0};
    uint32_t nextNumber = 1;
    std::thread sendThread, chaosThread;
};

// A number is used up only when Send accepts it: if 7 is refused, the next frame carries 7 again,
// so accepted frames form an unbroken rising sequence. nextNumber is not atomic, which is why
// Finish joins the send thread before it calls this.
void DeliveryPair::Impl::SendBurst(int frames) {
    for (int i = 0; i < frames; ++i) {
        uint8_t data[8] = {};
        std::memcpy(data, &nextNumber, sizeof nextNumber);
        const long result = sender->Send(long(streamId), 0, 0, 8, data);
        counters.Add(result == 0 ? "pcan.send.ok" : "pcan.send.refused");
        if (result == 0) {
            ++nextNumber;
            sent.fetch_add(1);
        }
    }
}

void DeliveryPair::Impl::SendLoop(StopFlag& stop) {
    while (!stop.IsSet()) {
        SendBurst(burst);
        stop.WaitFor(std::chrono::milliseconds(1));
    }
}

void DeliveryPair::Impl::ChurnRules() {
    const uint32_t lower = kChurnLower + random.Below(kChurnUpper - kChurnLower);
    // The cap keeps the range inside the churn area: lower 0x6F8 with a draw of 20 would give
    // 0x70D and becomes 0x700. Adding 1 keeps upper above lower.
    const uint32_t upper = std::min(kChurnUpper, lower + 1 + random.Below(32));
    switch (random.Below(4)) {
    case 0:
        receiver->SetFilterRule(lower, upper, const_cast<char*>("soak"), 0, 0);
        break;
    case 1:
        receiver->SetFilterRule(lower, upper, const_cast<char*>("soak"), 0, 1);
        break;
    case 2:
        receiver->DeleteFilterRule(lower, upper, 0);
        break;
    default:
        receiver->DeleteFilterRule(lower, upper, 1);
        break;
    }
    counters.Add("pcan.rules");
}

void DeliveryPair::Impl::ChaosLoop(StopFlag& stop) {
    while (!stop.WaitFor(std::chrono::milliseconds(2 + random.Below(20)))) {
        emu::PcanBoard& board = random.OneIn(2) ? *senderBoard : *receiverBoard;
        switch (random.Below(6)) {
        case 0:
            board.StopAnswering();
            counters.Add("pcan.board.silent");
            stop.WaitFor(std::chrono::milliseconds(1 + random.Below(30)));
            // Reached even when the stop cuts the silence short, so this loop does not leave a
            // board mute.
            board.ResumeAnswering();
            break;
        case 1: {
            __deviceStatus status{};
            (random.OneIn(2) ? *sender : static_cast<CCANDevice&>(*receiver)).GetDeviceStatus(&status);
            counters.Add("pcan.status");
            break;
        }
        case 2:
            board.SetAnswerDelay(std::chrono::milliseconds(random.Below(3)));
            counters.Add("pcan.board.delay");
            break;
        default:
            ChurnRules();
            break;
        }
    }
}

DeliveryPair::DeliveryPair(int index, const Options& options, Counters& counters)
    : impl_(std::make_unique<Impl>(index, options, counters)) {}

DeliveryPair::~DeliveryPair() {
    if (!impl_) return;
    impl_->sender.reset();
    impl_->receiver.reset();
}

// Both boards are registered before the facades using their names start, the receiver goes on the
// bus before the sender, and the default mask is set before the first frame. On false no thread of
// this pair was started.
bool DeliveryPair::Start(StopFlag& stop) {
    Impl& p = *impl_;
    if (p.senderBoard->Register() != 0 || p.receiverBoard->Register() != 0) return false;
    p.sender = std::make_unique<CCANDevice>(const_cast<char*>(p.senderBoard->Name().c_str()));
    p.receiver = std::make_unique<ReceivingFacade>(p.receiverBoard->Name(), p.streamId);
    if (!StartDevice(*p.receiver) || !StartDevice(*p.sender)) return false;
    // Rules reject their ranges; everything else, the stream included, passes.
    p.receiver->SetDefaultFilterMask(1);
    p.sendThread = std::thread([&p, &stop] { p.SendLoop(stop); });
    p.chaosThread = std::thread([&p, &stop] { p.ChaosLoop(stop); });
    return true;
}

void DeliveryPair::Finish() {
    Impl& p = *impl_;
    if (p.sendThread.joinable()) p.sendThread.join();
    if (p.chaosThread.joinable()) p.chaosThread.join();
    p.senderBoard->ResumeAnswering();
    p.receiverBoard->ResumeAnswering();
    p.senderBoard->SetAnswerDelay(std::chrono::milliseconds(0));
    p.receiverBoard->SetAnswerDelay(std::chrono::milliseconds(0));
    if (!p.sender) return;
    // A record queued now wakes a receiver that gave up during a silence.
    p.SendBurst(1);
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    // Nobody sets this flag; it only gives a 10 ms sleep between polls. Dropped records count as
    // settled because they will not arrive. Running into the deadline is not reported here; Report
    // sees the shortfall.
    StopFlag never;
    while (std::chrono::steady_clock::now() < deadline &&
           p.receiver->Received() + p.receiverBoard->RecordsDropped() < p.sent.load()) {
        never.WaitFor(std::chrono::milliseconds(10));
    }
}

uint64_t DeliveryPair::Sent() const { return impl_->sent.load(); }
uint64_t DeliveryPair::Received() const { return impl_->receiver ? impl_->receiver->Received() : 0; }

bool DeliveryPair::Report() const {
    const Impl& p = *impl_;
    const uint64_t sent = Sent(), received = Received(), dropped = p.receiverBoard->RecordsDropped();
    const uint64_t disorder = p.receiver ? p.receiver->OutOfOrder() : 0;
    // With 1000 sent, 990 received and 10 dropped pass; 989 received and 10 dropped fail. The
    // first test catches surplus frames, and the last fails a pair without a receiver, whose zero
    // counts would otherwise pass.
    const bool kept = received <= sent && received + dropped >= sent && disorder == 0 && p.receiver;
    std::printf("pcan pair %d: sent %llu, received %llu, dropped by the full board queue %llu, still queued %zu, "
                "out of order %llu%s\n",
                p.index, (unsigned long long)sent, (unsigned long long)received, (unsigned long long)dropped,
                p.receiverBoard->RecordsWaiting(), (unsigned long long)disorder, kept ? "" : "  <-- LOST FRAMES");
    return kept;
}

}  // namespace qbx::soak
