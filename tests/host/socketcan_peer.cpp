/*
 * Checks whether a CAN interface can be used and puts a second party on it for the tests. A peer's
 * own thread waits on an event tied to its socket, takes frames in batches and appends them to a
 * list under a mutex, where waiting callers look for them. Sending runs on the caller's thread:
 * the frame builders all end in Send, which retries while the socket cannot take a frame.
 */
#include "host/socketcan_peer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qbx::test {

namespace {

// Also bounds how long the destructor waits for an idle reader, since setting stop_ does not
// signal wake_.
constexpr uint32_t kPollMs = 20;

}  // namespace

std::string SocketCanUnavailable(const char* interfaceName, bool mayBeDown) {
    if (!os::CanSocketsAvailable()) {
        return "this kernel has no CAN sockets (the SocketCAN tests run in the test VM: "
               "make test-socketcan)";
    }
    os::CanInterfaceInfo info;
    if (!os::FindCanInterface(interfaceName, &info)) {
        return std::string("no CAN interface ") + interfaceName +
               " (ip link add dev " + interfaceName + " type vcan)";
    }
    if (!info.up && !mayBeDown) return std::string(interfaceName) + " is down";
    return "";
}

bool SocketCanRequired() {
    // Only the exact value "1" counts; unset, empty or "true" leave the tests skipping.
    const char* required = std::getenv("QBX_SOCKETCAN_REQUIRED");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

namespace {

// On an interface that carries CAN FD the peer sends and receives FD frames too.
os::CanSocketOptions PeerOptions(const char* interfaceName) {
    os::CanSocketOptions options;
    options.fd = os::CanInterfaceMtu(interfaceName) == os::kCanFdMtu;
    return options;
}

}  // namespace

SocketCanPeer::SocketCanPeer(const char* interfaceName)
    : socket_(os::OpenCanSocket(interfaceName, PeerOptions(interfaceName), nullptr)), wake_(os::MakeEvent()) {
    if (socket_ == 0 || wake_ == 0) return;
    os::AttachReadiness(wake_, socket_);   // the peer waits as the driver does
    reader_ = std::thread([this] { Read(); });
}

SocketCanPeer::~SocketCanPeer() {
    stop_.store(true);
    // The reader uses both handles, so it must end before they are closed. It is not joinable if
    // the constructor returned early.
    if (reader_.joinable()) reader_.join();
    if (socket_ != 0) os::CloseHandle(socket_);
    if (wake_ != 0) os::CloseHandle(wake_);
}

void SocketCanPeer::Read() {
    CanFrame batch[64];
    while (!stop_.load()) {
        if (os::WaitOne(wake_, kPollMs) != 0) continue;
        const int n = os::CanSocketReceive(socket_, batch, 64, nullptr);
        if (n <= 0) continue;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.insert(frames_.end(), batch, batch + n);
        }
        arrived_.notify_all();
    }
}

bool SocketCanPeer::Send(const CanFrame& frame) {
    // Gives up after 100 attempts, so a socket that stays full yields false rather than a hang.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const os::CanSendStatus sent = os::CanSocketSend(socket_, frame);
        if (sent == os::CanSendStatus::kSent) return true;
        if (sent == os::CanSendStatus::kFailed) return false;
        os::CanSocketWaitWritable(socket_, 10);
    }
    return false;
}

bool SocketCanPeer::SendFrame(uint32_t id, std::vector<uint8_t> data, bool ext, bool rtr, int dlc) {
    CanFrame f;
    f.id = id;
    f.ext = ext;
    f.rtr = rtr;
    const size_t n = std::min<size_t>(data.size(), sizeof f.data);
    std::copy(data.begin(), data.begin() + n, f.data);
    // A negative dlc means the number of bytes copied: three bytes give 3. An explicit one stands
    // even if it differs, as for a remote frame with dlc 2 and no data.
    f.dlc = uint8_t(dlc >= 0 ? dlc : int(n));
    return Send(f);
}

bool SocketCanPeer::SendError(uint32_t classes, std::vector<uint8_t> data) {
    CanFrame f;
    f.error = true;
    f.id = classes;
    f.dlc = 8;
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), 8), f.data);
    return Send(f);
}

std::vector<CanFrame> SocketCanPeer::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

bool SocketCanPeer::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // frames_ is never emptied, so count is the total since construction, not the number of new
    // frames.
    return arrived_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
}

}  // namespace qbx::test
