/*
 * Plays the other node on a virtual bus for a test. Frames arranged beforehand go out on Deliver:
 * the single ones from the calling thread, the repeating ones from a feeder thread that loops
 * until StopStream sets a flag and joins it. The waiting methods look at what the node has
 * received so far.
 */
#ifndef QBX_TESTS_CONTRACT_CONTRACT_BUS_PEER_H
#define QBX_TESTS_CONTRACT_CONTRACT_BUS_PEER_H

// The bus side of a rig whose board sits on a virtual bus: a peer node that
// sends the arranged frames (once, or round after round until stopped) and
// receives what the device sends.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "can_controller.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace contract {

class BusPeer {
public:
    using Frames = std::vector<qbx::emu::CanFrame>;

    BusPeer(std::shared_ptr<qbx::emu::VirtualBus> bus, uint16_t macro)
        : node_(std::make_unique<qbx::emu::TestNode>(bus, macro)) {}
    // The feeder sends through node_, so it has to be joined before the node goes; destroying a
    // thread that is still joinable would end the process.
    ~BusPeer() {
        StopStream();
        node_.reset();
    }

    void ArrangeOnce(const Frames& frames) { once_ = frames; }
    // Feed reads this list without the lock, so it must not change while the feeder runs.
    void ArrangeStream(const Frames& frames) { stream_ = frames; }
    void Deliver() {
        for (const qbx::emu::CanFrame& frame : once_) node_->Send(frame);
        if (!stream_.empty() && !feeder_.joinable()) feeder_ = std::thread([this] { Feed(); });
    }
    void StopStream() {
        {
            std::lock_guard<std::mutex> lock(stopMutex_);
            stop_ = true;
        }
        stopChanged_.notify_all();
        if (feeder_.joinable()) feeder_.join();
    }
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout) {
        return node_->WaitForFrames(count, timeout);
    }
    Frames BusFrames() { return node_->Frames(); }
    // The node saw a frame with this identifier.
    bool WaitUntilOnBus(uint32_t id, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const Frames seen = node_->Frames();
            for (const qbx::emu::CanFrame& frame : seen) {
                if (frame.id == id) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // With 3 frames seen this waits for a 4th, whatever its identifier, and then searches
            // a new snapshot.
            if (left.count() <= 0 || !node_->WaitForFrames(seen.size() + 1, left)) return false;
        }
    }

private:
    void Feed() {
        std::unique_lock<std::mutex> lock(stopMutex_);
        while (!stop_) {
            // Sending without the lock lets StopStream set the flag during a round; the round
            // still finishes first.
            lock.unlock();
            for (const qbx::emu::CanFrame& frame : stream_) node_->Send(frame);
            lock.lock();
            stopChanged_.wait_for(lock, std::chrono::milliseconds(2), [this] { return stop_; });
        }
    }

    std::unique_ptr<qbx::emu::TestNode> node_;
    Frames once_, stream_;
    std::thread feeder_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};

}  // namespace contract

#endif
