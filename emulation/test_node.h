#ifndef QBX_EMULATION_TEST_NODE_H
#define QBX_EMULATION_TEST_NODE_H

// A plain bus node for tests and tools: it sends frames at its own timing and
// records what it receives, with waits that have a deadline. In monitor mode it
// sees every frame on the bus (a tap) and never sends.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "virtual_bus.h"

namespace qbx::emu {

class TestNode : public BusNode {
public:
    // Attaches at once, at the timing of the bit-rate macro (low byte BTR0).
    TestNode(std::shared_ptr<VirtualBus> bus, uint16_t macro, Mode mode = Mode::kActive);
    ~TestNode() override;   // detaches, waiting for deliveries under way

    void SetMode(Mode mode);
    void SetTiming(uint16_t macro);
    // Keep only the counts, not the frames (for long runs).
    void SetCountOnly(bool on);

    // Transmits when active; false (nothing sent) otherwise.
    bool Send(const CanFrame& frame);

    // True once at least `count` frames (or bus errors) arrived in all, false
    // when the time ran out first.
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForBusErrors(size_t count, std::chrono::milliseconds timeout) const;

    std::vector<CanFrame> Frames() const;
    std::vector<uint32_t> FrameBitTicks() const;   // each frame's sender bit time
    std::vector<uint8_t> BusErrors() const;   // ecc values, in arrival order
    size_t FrameCount() const;
    size_t BusErrorCount() const;
    void Clear();

    void OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) override;
    void OnBusError(uint8_t ecc) override;

private:
    bool WaitFor(const size_t& counter, size_t count, std::chrono::milliseconds timeout) const;

    std::shared_ptr<VirtualBus> bus_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Mode mode_;
    uint32_t ticks_;
    bool countOnly_ = false;
    std::vector<CanFrame> frames_;
    std::vector<uint32_t> frameTicks_;
    std::vector<uint8_t> errors_;
    size_t frameCount_ = 0;
    size_t errorCount_ = 0;
};

}  // namespace qbx::emu

#endif
