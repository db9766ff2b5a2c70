#include "installed/multicast_bus.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "installed/udp_datagram.h"

namespace qbx::emu {

namespace {

constexpr int kDatagramsPerWake = 256;
constexpr size_t kDatagramsPerSend = MulticastSockets::kDatagramsPerSend;
// How long the receiving thread looks for more after the last datagram.
constexpr auto kLinger = std::chrono::microseconds(100);
// How long a board's send waits for room in a full queue before its frame
// counts as a send failure.
constexpr auto kFullQueueWait = std::chrono::seconds(1);

double CalendarSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::unique_ptr<MulticastBus> MulticastBus::Open(std::shared_ptr<VirtualBus> bus, Family family, uint32_t bitTicks,
                                                 std::string* problem) {
    if (!bus) {
        if (problem) *problem = "no bus";
        return nullptr;
    }
    std::unique_ptr<MulticastSockets> sockets = MulticastSockets::Open(family, problem);
    if (!sockets) return nullptr;
    return std::unique_ptr<MulticastBus>(new MulticastBus(std::move(bus), std::move(sockets), bitTicks));
}

MulticastBus::MulticastBus(std::shared_ptr<VirtualBus> bus, std::unique_ptr<MulticastSockets> sockets,
                           uint32_t bitTicks)
    : bus_(std::move(bus)), sockets_(std::move(sockets)), bitTicks_(bitTicks) {
    SetPresence(Mode::kMonitor, bitTicks);
    bus_->Attach(this);
    sender_ = std::thread([this] { SendLoop(); });
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

MulticastBus::~MulticastBus() {
    sockets_->StopReceiving();
    receiver_.join();
    bus_->Detach(this);   // no frame is queued after this
    stopping_.store(true, std::memory_order_release);
    sockets_->WakeSender();
    sender_.join();   // sends what was queued first
}

MulticastBus::Counts MulticastBus::Count() const {
    Counts c;
    c.sent = sent_.load();
    c.sendFailures = sendFailures_.load();
    c.received = received_.load();
    c.bad = bad_.load();
    c.fdSkipped = fdSkipped_.load();
    c.ownDropped = ownDropped_.load();
    c.errorFrames = errorFrames_.load();
    c.errorFramesSent = errorFramesSent_.load();
    return c;
}

void MulticastBus::OnBusFrame(const CanFrame& frame, uint32_t) { Queue(frame); }

void MulticastBus::OnBusErrorSeen(uint8_t ecc) {
    // What other processes' frames caused is not sent back.
    if (std::this_thread::get_id() == receivingThread_.load(std::memory_order_relaxed)) return;
    errorFramesSent_.fetch_add(1, std::memory_order_relaxed);
    Queue(udp::ErrorFrameOf(ecc));
}

// On the sender's thread: into the queue (waiting while it is full, as a
// full socket buffer would), and the sending thread woken if it sleeps.
void MulticastBus::Queue(const CanFrame& frame) {
    const QueuedFrame item{frame, CalendarSeconds()};
    const auto giveUp = std::chrono::steady_clock::now() + kFullQueueWait;
    for (unsigned tries = 1; !queue_.Push(item); ++tries) {
        if (tries % 1024 == 0 && std::chrono::steady_clock::now() > giveUp) {
            sendFailures_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::this_thread::yield();
    }
    queued_.fetch_add(1, std::memory_order_relaxed);
    // The push (sequentially consistent) before the look at the sleeper: a
    // sending thread that looked before the push is seen asleep here.
    if (senderAsleep_.load(std::memory_order_seq_cst) && senderAsleep_.exchange(false)) sockets_->WakeSender();
}

// The sending thread's frames and their datagrams for one Send.
struct MulticastBus::SendBatch {
    QueuedFrame frames[kDatagramsPerSend];
    uint8_t bytes[kDatagramsPerSend][udp::kMaxEncodedBytes];
    const uint8_t* datagrams[kDatagramsPerSend];
    size_t lengths[kDatagramsPerSend];
};

// What waits, in batches; asleep while nothing does.
void MulticastBus::SendLoop() {
    const auto batch = std::make_unique<SendBatch>();
    for (;;) {
        size_t n = queue_.Take(batch->frames, kDatagramsPerSend);
        if (n == 0) {
            const bool stopping = stopping_.load(std::memory_order_acquire);
            senderAsleep_.store(true, std::memory_order_seq_cst);   // shown before the last look
            n = queue_.Take(batch->frames, kDatagramsPerSend);
            if (n == 0) {
                if (stopping) return;   // and all that was queued before the stop is sent
                sockets_->SleepUntilWoken();
                senderAsleep_.store(false);
                continue;
            }
            senderAsleep_.store(false);
        }
        SendBatchOf(*batch, n);
        handled_.fetch_add(n, std::memory_order_release);
    }
}

bool MulticastBus::Drain(std::chrono::milliseconds timeout) {
    const uint64_t target = queued_.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (handled_.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void MulticastBus::SendBatchOf(SendBatch& batch, size_t count) {
    size_t ready = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length =
            udp::EncodeTo(batch.frames[i].frame, batch.frames[i].timestamp, batch.bytes[ready], udp::kMaxEncodedBytes);
        if (length == 0) {
            sendFailures_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        batch.datagrams[ready] = batch.bytes[ready];
        batch.lengths[ready] = length;
        ++ready;
    }
    // Counted before they go: a receiver may see them before the send returns.
    sent_.fetch_add(ready, std::memory_order_relaxed);
    const size_t done = sockets_->Send(batch.datagrams, batch.lengths, ready);
    if (done < ready) {   // the rest is lost
        sent_.fetch_sub(ready - done, std::memory_order_relaxed);
        sendFailures_.fetch_add(ready - done, std::memory_order_relaxed);
    }
}

// The receiving thread's end of the sockets: datagrams of other senders are
// decoded onto the bus, the rest counted.
struct MulticastBus::Received final : DatagramSink {
    explicit Received(MulticastBus& owner) : bus(owner) {}
    void OnDatagram(const uint8_t* bytes, size_t size) override { bus.Take(decoder, bytes, size); }
    void OnOwn(size_t count) override { bus.ownDropped_.fetch_add(count, std::memory_order_relaxed); }
    void OnOversized() override { bus.bad_.fetch_add(1, std::memory_order_relaxed); }

    MulticastBus& bus;
    udp::Decoder decoder;
};

void MulticastBus::ReceiveLoop() {
    receivingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    Received received(*this);
    while (sockets_->WaitForDatagrams()) {
        // What waits, up to a bound, before the next wait (so a stop is seen).
        // While datagrams keep coming, it looks again for a short while
        // before it sleeps: a sleeping receiver costs every datagram's sender
        // a wake-up.
        auto lingerUntil = std::chrono::steady_clock::now() + kLinger;
        for (int taken = 0; taken < kDatagramsPerWake;) {
            const int got = sockets_->Receive(received);
            if (got > 0) {
                taken += got;
                lingerUntil = std::chrono::steady_clock::now() + kLinger;
            } else if (std::chrono::steady_clock::now() > lingerUntil) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
    }
}

void MulticastBus::Take(udp::Decoder& decoder, const uint8_t* bytes, size_t size) {
    udp::DecodedFrame decoded;
    switch (decoder.Decode(bytes, size, &decoded)) {
        case udp::Decoded::kBad: bad_.fetch_add(1, std::memory_order_relaxed); return;
        case udp::Decoded::kFdFrame: fdSkipped_.fetch_add(1, std::memory_order_relaxed); return;
        case udp::Decoded::kFrame: break;
    }
    received_.fetch_add(1, std::memory_order_relaxed);
    if (decoded.frame.error) {
        errorFrames_.fetch_add(1, std::memory_order_relaxed);
        bus_->InjectBusError(udp::EccOfErrorFrame(decoded.frame));
    } else if (bitTicks_ != 0) {
        bus_->Transmit(this, bitTicks_, decoded.frame);
    } else {
        bus_->TransmitAtEveryRate(this, decoded.frame);
    }
}

}  // namespace qbx::emu
