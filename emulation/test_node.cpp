/*
 * Records bus traffic under one mutex and lets other threads wait for it. The bus calls OnBusFrame
 * and OnBusError, which store the item, raise a count and wake the waiters; the getters return
 * copies, so a caller can inspect them while traffic goes on. Mode and timing are kept here as
 * well as in the published presence, and both are updated together under the lock.
 */
#include "test_node.h"

namespace qbx::emu {

TestNode::TestNode(std::shared_ptr<VirtualBus> bus, uint16_t macro, Mode mode)
    : bus_(std::move(bus)), mode_(mode), ticks_(BitTiming::FromMacro(macro).BitTicks()) {
    SetPresence(mode_, ticks_);
    bus_->Attach(this);
}

TestNode::~TestNode() {
    bus_->Detach(this);
}

void TestNode::SetMode(Mode mode) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    SetPresence(mode_, ticks_);
}

void TestNode::SetTiming(uint16_t macro) {
    std::lock_guard<std::mutex> lock(mutex_);
    ticks_ = BitTiming::FromMacro(macro).BitTicks();
    SetPresence(mode_, ticks_);
}

void TestNode::SetCountOnly(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    countOnly_ = on;
}

bool TestNode::Send(const CanFrame& frame) {
    uint32_t ticks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (mode_ != Mode::kActive) {
            return false;
        }
        ticks = ticks_;
    }
    // Sent after the lock is released: a delivery that comes back to this node's OnBusFrame takes
    // the same mutex, which is not recursive. A mode change after the check does not stop this
    // frame.
    bus_->Transmit(this, ticks, frame);
    return true;
}

void TestNode::OnBusFrame(const CanFrame& frame, uint32_t senderBitTicks) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!countOnly_) {
            // Both vectors grow together, so index i in Frames and FrameBitTicks is the same
            // frame. In count-only mode FrameCount runs ahead of their size.
            frames_.push_back(frame);
            frameTicks_.push_back(senderBitTicks);
        }
        ++frameCount_;
    }
    changed_.notify_all();
}

void TestNode::OnBusError(uint8_t ecc) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!countOnly_) {
            errors_.push_back(ecc);
        }
        ++errorCount_;
    }
    changed_.notify_all();
}

bool TestNode::WaitFor(const size_t& counter, size_t count,
                       std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // The counter comes by reference so that each wake-up reads its present value under mutex_; a
    // copy would never change. Frames that arrived before the call count too.
    return changed_.wait_for(lock, timeout, [&] { return counter >= count; });
}

bool TestNode::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor(frameCount_, count, timeout);
}

bool TestNode::WaitForBusErrors(size_t count, std::chrono::milliseconds timeout) const {
    return WaitFor(errorCount_, count, timeout);
}

std::vector<CanFrame> TestNode::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<uint32_t> TestNode::FrameBitTicks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameTicks_;
}

std::vector<uint8_t> TestNode::BusErrors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

size_t TestNode::FrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frameCount_;
}

size_t TestNode::BusErrorCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errorCount_;
}

void TestNode::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    frameTicks_.clear();
    errors_.clear();
    // The waits compare against these totals, so after Clear a wait for 3 frames needs three new
    // ones.
    frameCount_ = 0;
    errorCount_ = 0;
}

}  // namespace qbx::emu
