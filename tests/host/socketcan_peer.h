#ifndef QBX_TESTS_HOST_SOCKETCAN_PEER_H
#define QBX_TESTS_HOST_SOCKETCAN_PEER_H

// What the SocketCAN tests need of a real kernel: whether CAN sockets and the
// interface exist (else the test skips with the reason, or fails where
// QBX_SOCKETCAN_REQUIRED is set, as inside the test VM), and a peer on the
// interface: a raw socket of its own that sends frames (error frames too) and
// collects what it receives on a thread of the test.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/can_socket.h"
#include "support/deadline.h"

namespace qbx::test {

// "" when `interfaceName` can be used (and is up, unless `mayBeDown`), else why not.
std::string SocketCanUnavailable(const char* interfaceName, bool mayBeDown = false);
bool SocketCanRequired();

// Skips (or fails, where required) the running test when the interface
// cannot be used.
#define QBX_REQUIRE_SOCKETCAN(interfaceName)                                          \
    do {                                                                              \
        const std::string why_ = ::qbx::test::SocketCanUnavailable(interfaceName);    \
        if (!why_.empty()) {                                                          \
            if (::qbx::test::SocketCanRequired()) FAIL() << why_;                     \
            GTEST_SKIP() << why_;                                                     \
        }                                                                             \
    } while (0)

class SocketCanPeer {
public:
    explicit SocketCanPeer(const char* interfaceName);
    ~SocketCanPeer();

    bool Ok() const { return socket_ != 0; }
    bool Send(const os::CanSocketFrame& frame);
    bool SendFrame(uint32_t id, std::vector<uint8_t> data, bool ext = false, bool rtr = false,
                   int dlc = -1);
    // An error frame with the given classes and data bytes.
    bool SendError(uint32_t classes, std::vector<uint8_t> data);
    std::vector<os::CanSocketFrame> Frames() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDeadline) const;

private:
    void Read();

    QBXHandle socket_ = 0;
    QBXHandle wake_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<os::CanSocketFrame> frames_;
    std::thread reader_;
};

}  // namespace qbx::test

#endif
