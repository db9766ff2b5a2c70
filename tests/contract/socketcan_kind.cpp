/*
 * Plays the far end of a CAN interface: arranged frames go out through a peer socket, and what the
 * device sends is read back from the peer's record. Deliver sends the one-time frames on the
 * caller's thread, then starts a feeder thread that repeats the stream until StopStream. Without a
 * usable interface there is no peer, and the methods do nothing or answer empty or false.
 */
#include "contract/socketcan_kind.h"

#include <gtest/gtest.h>

#include "host/socketcan_layout.h"

namespace contract {

namespace {

namespace sc = qbx::host::socketcan;

constexpr std::chrono::milliseconds kFeedPause{2};

qbx::CanFrame ToPeer(const qbx::emu::CanFrame& f) {
    qbx::CanFrame s;
    s.id = f.id;
    s.ext = f.ext;
    s.rtr = f.rtr;
    s.dlc = f.dlc;
    std::copy(f.data, f.data + sizeof f.data, s.data);
    s.fd = f.fd;
    s.brs = f.brs;
    s.esi = f.esi;
    return s;
}

}  // namespace

SocketCanKind::SocketCanKind(const char* interfaceName)
    : unavailable_(qbx::test::SocketCanUnavailable(interfaceName)) {
    if (unavailable_.empty()) peer_ = std::make_unique<qbx::test::SocketCanPeer>(interfaceName);
}

SocketCanKind::~SocketCanKind() {
    // The feeder uses peer_, and destroying a joinable std::thread ends the process.
    StopStream();
}

void SocketCanKind::Deliver() {
    if (!peer_) return;
    for (const qbx::emu::CanFrame& frame : once_) EXPECT_TRUE(peer_->Send(ToPeer(frame)));
    // A second call sends once_ again but keeps the running feeder.
    if (!stream_.empty() && !feeder_.joinable()) feeder_ = std::thread([this] { Feed(); });
}

void SocketCanKind::Feed() {
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stop_) {
        // Sending without the lock lets StopStream set stop_ during a pass; the pass still
        // finishes.
        lock.unlock();
        for (const qbx::emu::CanFrame& frame : stream_) peer_->Send(ToPeer(frame));
        lock.lock();
        stopChanged_.wait_for(lock, kFeedPause, [this] { return stop_; });
    }
}

void SocketCanKind::StopStream() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        // Nothing clears stop_, so a stream cannot be restarted on this object.
        stop_ = true;
    }
    stopChanged_.notify_all();
    if (feeder_.joinable()) feeder_.join();
}

bool SocketCanKind::CauseBusError() {
    return peer_ && peer_->SendError(sc::kErrProtocol | sc::kErrBusError,
                                     {0, 0, uint8_t(sc::kProtBit | sc::kProtTx), 0x05});
}

Frames SocketCanKind::BusFrames() {
    Frames out;
    if (!peer_) return out;
    for (const qbx::CanFrame& s : peer_->Frames()) {
        if (s.error) continue;
        qbx::emu::CanFrame f;
        f.id = s.id;
        f.ext = s.ext;
        f.rtr = s.rtr;
        f.dlc = s.dlc;
        std::copy(s.data, s.data + sizeof s.data, f.data);
        f.fd = s.fd;
        f.brs = s.brs;
        f.esi = s.esi;
        out.push_back(f);
    }
    return out;
}

bool SocketCanKind::WaitForBusFrames(size_t count, std::chrono::milliseconds timeout) {
    return peer_ && peer_->WaitForFrames(count, timeout);
}

bool SocketCanKind::WaitUntilOnBus(uint32_t id) {
    if (!peer_) return false;
    // One deadline covers all waits, so frames with other ids do not extend it.
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        const Frames seen = BusFrames();
        for (const qbx::emu::CanFrame& frame : seen) {
            if (frame.id == id) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !peer_->WaitForFrames(peer_->Frames().size() + 1, left)) return false;
    }
}

}  // namespace contract
