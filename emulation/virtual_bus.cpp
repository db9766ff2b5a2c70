/*
 * Carries a frame from its sender to the other attached nodes on the sender's own thread, and
 * keeps a process-wide table of buses by name. A send takes a snapshot of the node list through
 * Collect, which raises a delivery count per target, then calls the nodes with the mutex free and
 * lowers each count through Release. Detach relies on those counts: it unlists the node and sleeps
 * until its count is 0. Collect and Release must stay paired for each target, or a later Detach
 * would hang.
 */
#include "virtual_bus.h"

#include <algorithm>
#include <map>

namespace qbx::emu {

// One attached node with the count of deliveries into it that are under way.
struct VirtualBus::Attachment {
    BusNode* node = nullptr;
    std::atomic<uint32_t> inflight{0};
};

// The nodes one transmission reaches, collected under the bus mutex and called
// after it is released. Small buses need no allocation; nested transmissions
// (a callback that sends) each have their own set on the stack.
class VirtualBus::Targets {
public:
    void Add(Attachment* a) {
        if (count_ < kInline) {
            // count_ stops at 16, so a seventeenth node lands in more_[0], where At(16) finds it.
            inline_[count_++] = a;
        } else {
            more_.push_back(a);
        }
    }
    size_t Size() const { return count_ + more_.size(); }
    Attachment* At(size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

private:
    static constexpr size_t kInline = 16;
    Attachment* inline_[kInline];
    size_t count_ = 0;
    std::vector<Attachment*> more_;
};

namespace {

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::weak_ptr<VirtualBus>>& Registry() {
    static std::map<std::string, std::weak_ptr<VirtualBus>> buses;
    return buses;
}

}  // namespace

std::shared_ptr<VirtualBus> VirtualBus::Get(const std::string& name) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // A new name gets an empty weak_ptr here, so a first use and a bus already gone both make
    // lock() return null. Holding the registry mutex throughout keeps two threads from creating
    // two buses of one name.
    auto& slot = Registry()[name];
    std::shared_ptr<VirtualBus> bus = slot.lock();
    if (!bus) {
        bus = std::make_shared<VirtualBus>(name);
        slot = bus;
    }
    return bus;
}

VirtualBus::VirtualBus(std::string name) : name_(std::move(name)) {}

VirtualBus::~VirtualBus() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(name_);
    // Get may have stored a new bus under this name before the destructor got the mutex; that
    // entry is not expired and must stay.
    if (it != Registry().end() && it->second.expired()) {
        Registry().erase(it);
    }
}

void VirtualBus::Attach(BusNode* node) {
    if (!node) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : nodes_) {
        if (a->node == node) {
            return;
        }
    }
    auto a = std::make_unique<Attachment>();
    a->node = node;
    nodes_.push_back(std::move(a));
}

void VirtualBus::Detach(BusNode* node) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = std::find_if(nodes_.begin(), nodes_.end(),
                           [node](const auto& a) { return a->node == node; });
    if (it == nodes_.end()) {
        return;
    }
    // Kept alive here because deliveries already counted still point to it, though no new Collect
    // can find it.
    std::unique_ptr<Attachment> a = std::move(*it);
    nodes_.erase(it);
    // Announced before the count is tested, while Release lowers the count before it reads
    // detachers_, so at least one side notices the other. The wait frees the mutex, which running
    // callbacks may need in order to send.
    detachers_.fetch_add(1);
    idle_.wait(lock, [&] { return a->inflight.load() == 0; });
    detachers_.fetch_sub(1);
}

size_t VirtualBus::NodeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_.size();
}

void VirtualBus::Collect(const BusNode* sender, Targets& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& a : nodes_) {
        if (a->node != sender) {
            // Counted under the mutex that Detach takes too: a node is either counted before
            // Detach looks or already unlisted.
            a->inflight.fetch_add(1);
            out.Add(a.get());
        }
    }
}

// Ends one delivery; the last one into a node wakes a waiting detacher. The
// attachment may be freed as soon as its count reaches 0, so nothing of it is
// read afterwards.
void VirtualBus::Release(Attachment* a) {
    if (a->inflight.fetch_sub(1) == 1 && detachers_.load() > 0) {
        // With the mutex held, the detacher is either yet to test the count or already asleep, so
        // the wake-up cannot fall in between.
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.notify_all();
    }
}

size_t VirtualBus::Transmit(const BusNode* sender, uint32_t bitTicks, const CanFrame& frame) {
    return Deliver(sender, bitTicks, false, frame);
}

size_t VirtualBus::TransmitAtEveryRate(const BusNode* sender, const CanFrame& frame) {
    return Deliver(sender, 0, true, frame);
}

size_t VirtualBus::Deliver(const BusNode* sender, uint32_t bitTicks, bool atEveryRate, const CanFrame& frame) {
    transmitted_.fetch_add(1, std::memory_order_relaxed);
    Targets targets;
    Collect(sender, targets);
    size_t acknowledged = 0;
    bool errors = false;
    for (size_t i = 0; i < targets.Size(); ++i) {
        Attachment* a = targets.At(i);
        BusNode* node = a->node;
        BusNode::Presence presence = node->CurrentPresence();
        // Taking the node's own rate makes the comparison below hold, so this path gives no
        // foreign-rate errors.
        if (atEveryRate) bitTicks = presence.bitTicks;
        if (presence.mode == BusNode::Mode::kMonitor) {
            node->OnBusFrame(frame, bitTicks);
        } else if (presence.mode != BusNode::Mode::kOff) {
            if (presence.bitTicks == bitTicks) {
                node->OnBusFrame(frame, bitTicks);
                acknowledged += presence.mode == BusNode::Mode::kActive ? 1 : 0;
            } else {
                node->OnBusError(sja1000::kEccForeignRate);
                errors = true;
            }
        }
        // Neither a nor node may be touched after this, since a waiting Detach can now return.
        Release(a);
    }
    if (errors) TellMonitors(sender, sja1000::kEccForeignRate);
    return acknowledged;
}

void VirtualBus::TellMonitors(const BusNode* sender, uint8_t ecc) {
    Targets targets;
    Collect(sender, targets);
    for (size_t i = 0; i < targets.Size(); ++i) {
        Attachment* a = targets.At(i);
        if (a->node->CurrentPresence().mode == BusNode::Mode::kMonitor) a->node->OnBusErrorSeen(ecc);
        Release(a);
    }
}

size_t VirtualBus::InjectFrame(const CanFrame& frame, BitTiming timing) {
    // Attach refuses null, so a null sender excludes nobody.
    return Transmit(nullptr, timing.BitTicks(), frame);
}

void VirtualBus::InjectBusError(uint8_t ecc) {
    Targets targets;
    Collect(nullptr, targets);
    for (size_t i = 0; i < targets.Size(); ++i) {
        Attachment* a = targets.At(i);
        BusNode::Mode mode = a->node->CurrentPresence().mode;
        if (mode == BusNode::Mode::kActive || mode == BusNode::Mode::kListenOnly) {
            a->node->OnBusError(ecc);
        } else if (mode == BusNode::Mode::kMonitor) {
            a->node->OnBusErrorSeen(ecc);
        }
        Release(a);
    }
}

}  // namespace qbx::emu
