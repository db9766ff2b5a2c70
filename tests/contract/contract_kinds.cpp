// The rig the kinds on a virtual bus share: a peer node and its frame feeder.
#include "contract/contract_kinds.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <qbxl2/records.h>

namespace contract {
namespace {

// How long the feeder waits between two rounds of the stream.
constexpr std::chrono::milliseconds kFeedPause{2};

}  // namespace

// ---- PeerRig ----------------------------------------------------------------

PeerRig::PeerRig(const char* busName)
    : bus_(qbx::emu::VirtualBus::Get(busName)),
      peer_(std::make_unique<qbx::emu::TestNode>(bus_, kMacro500k)) {}

// Feed sends through peer_, so the feeder is joined first. After PcanKind's destructor this second
// stop finds nothing to join.
PeerRig::~PeerRig() {
    StopStream();
    peer_.reset();
}

void PeerRig::Deliver() {
    for (const qbx::emu::CanFrame& frame : once_) EXPECT_TRUE(peer_->Send(frame));
    // stop_ is never cleared, so a feeder started after StopStream would leave its loop without
    // sending.
    if (!stream_.empty() && !feeder_.joinable()) feeder_ = std::thread([this] { Feed(); });
}

// Sends the stream round after round until StopStream.
void PeerRig::Feed() {
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stop_) {
        lock.unlock();
        for (const qbx::emu::CanFrame& frame : stream_) peer_->Send(frame);
        lock.lock();
        // The predicate is checked before sleeping, so a stop set during the round ends the loop
        // at once even though its notification came too early.
        stopChanged_.wait_for(lock, kFeedPause, [this] { return stop_; });
    }
}

void PeerRig::StopStream() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stop_ = true;
    }
    stopChanged_.notify_all();
    if (feeder_.joinable()) feeder_.join();
}

bool PeerRig::WaitForBusFrames(size_t count, std::chrono::milliseconds timeout) {
    return peer_->WaitForFrames(count, timeout);
}

bool PeerRig::WaitUntilOnBus(uint32_t id) {
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        const Frames seen = peer_->Frames();
        for (const qbx::emu::CanFrame& frame : seen) {
            if (frame.id == id) return true;
        }
        // The cast drops fractions: 0.7 ms left becomes 0 and ends the search.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !peer_->WaitForFrames(seen.size() + 1, left)) return false;
    }
}

}  // namespace contract
