#ifndef QBX_EMULATION_VIRTUAL_BUS_H
#define QBX_EMULATION_VIRTUAL_BUS_H

// A virtual CAN bus inside the process. Nodes attach to a named bus; a frame
// that one node transmits reaches every other attached node that is on the bus
// at the same bit time, synchronously on the sender's thread, so the frames of
// one sender reach each receiver in the order they were sent.
//
// Rules of delivery, per attached node other than the sender:
//   monitor          sees every frame, whatever its rate and state, with the
//                    sender's bit time
//   off the bus      (stopped, bus-off) sees nothing
//   same bit time    receives the frame; an active node also acknowledges it,
//                    a listen-only node never does
//   other bit time   sees one bus error (sja1000::kEccForeignRate) instead
// A sender is never made to retry for missing acknowledges: a frame that nobody
// at its rate acknowledges still counts as sent (Transmit's result tells how
// many did). Frames of other rates do not disturb the nodes that receive them
// correctly.
//
// Locking: the bus's own mutex guards only its node list; it is released before
// any node is called. A node's callbacks may transmit on the same bus, but must
// not detach themselves from inside a callback.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can_controller.h"

namespace qbx::emu {

// Something attached to a bus. Its presence (mode and bit time) is read by the
// bus for every frame, so it lives in one atomic word.
class BusNode {
public:
    enum class Mode : uint8_t { kOff, kActive, kListenOnly, kMonitor };

    virtual ~BusNode() = default;
    // A frame from another node, sent at `senderBitTicks` (125 ns ticks per
    // bit): equal to this node's own bit time unless the node is a monitor.
    // Runs on the sender's thread.
    virtual void OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) = 0;
    // A frame this node could not decode (another bit time), as an ecc value.
    virtual void OnBusError(uint8_t ecc) = 0;
    // A monitor only: another node saw a bus error (the error flags it sends
    // are on the wire for every node to see), as that node's ecc value. Once
    // per frame that gave errors, and for each error injected into the bus.
    virtual void OnBusErrorSeen(uint8_t ecc) {}

    struct Presence {
        Mode mode;
        uint32_t bitTicks;
    };
    // Mode and bit time from one load, so the two always belong together.
    Presence CurrentPresence() const {
        uint64_t p = presence_.load(std::memory_order_acquire);
        return Presence{Mode(p >> 32), uint32_t(p)};
    }

protected:
    void SetPresence(Mode mode, uint32_t bitTicks) {
        presence_.store(uint64_t(mode) << 32 | bitTicks, std::memory_order_release);
    }

private:
    std::atomic<uint64_t> presence_{0};
};

class VirtualBus {
public:
    // The process-wide bus of that name, created on first use. The registry
    // keeps buses only while someone holds them: a name whose last holder let go
    // gives a fresh, empty bus.
    static std::shared_ptr<VirtualBus> Get(const std::string& name);

    explicit VirtualBus(std::string name);
    ~VirtualBus();
    VirtualBus(const VirtualBus&) = delete;
    VirtualBus& operator=(const VirtualBus&) = delete;

    const std::string& Name() const { return name_; }

    // Attaching twice is ignored. Detach waits until no delivery into the node
    // runs (so the node may be destroyed afterwards); unknown nodes are ignored.
    void Attach(BusNode* node);
    void Detach(BusNode* node);
    size_t NodeCount() const;

    // Sends `frame` from `sender` (may be null) at `bitTicks` to the other nodes.
    // Returns how many nodes acknowledged the frame: the active nodes at that
    // bit time (listen-only nodes and monitors receive it without a word). The
    // caller decides whether it may send; the bus does not check its presence.
    size_t Transmit(const BusNode* sender, uint32_t bitTicks, const CanFrame& frame);
    // A frame from outside the bus that carries no bit rate (another process's
    // bus): every node on the bus but `sender` receives it at its own bit time,
    // as Transmit at that time would give it. Returns how many acknowledged.
    size_t TransmitAtEveryRate(const BusNode* sender, const CanFrame& frame);
    // A frame from no node at the given timing (a test helper); one bus error
    // seen by every node that is on the bus (monitors hear of it through
    // OnBusErrorSeen).
    size_t InjectFrame(const CanFrame& frame, BitTiming timing);
    void InjectBusError(uint8_t ecc);
    // Frames transmitted on this bus since it was made (injected ones included).
    uint64_t FramesTransmitted() const { return transmitted_.load(std::memory_order_relaxed); }

private:
    struct Attachment;
    class Targets;

    void Collect(const BusNode* sender, Targets& out);
    size_t Deliver(const BusNode* sender, uint32_t bitTicks, bool atEveryRate, const CanFrame& frame);
    void Release(Attachment* a);
    // OnBusErrorSeen for every monitor but the sender.
    void TellMonitors(const BusNode* sender, uint8_t ecc);

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Attachment>> nodes_;
    std::atomic<uint32_t> detachers_{0};   // Detach calls waiting for deliveries
    std::atomic<uint64_t> transmitted_{0};
};

}  // namespace qbx::emu

#endif
