#ifndef QBX_TESTS_HOST_SOCKETCAN_PEER_H
#define QBX_TESTS_HOST_SOCKETCAN_PEER_H

// What the SocketCAN tests need of a real kernel: whether CAN sockets and the
// interface exist (else the test skips with the reason, or fails where
// QBX_SOCKETCAN_REQUIRED is set, as inside the test VM), and a peer on the
// interface: a raw socket of its own that sends frames (error frames too) and
// collects what it receives on a thread of the test.

#include <gtest/gtest.h>

#include <qbxl2/can_device.h>
#include <qbxl2/requests.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/can_socket.h"
#include "support/child_process.h"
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

// The same for vcan0 together with can-utils' cansend and candump on PATH.
#define QBX_REQUIRE_VCAN_AND_CAN_UTILS()                                                          \
    do {                                                                                          \
        QBX_REQUIRE_SOCKETCAN("vcan0");                                                           \
        if (::qbx::test::FindProgram("cansend").empty() || ::qbx::test::FindProgram("candump").empty()) { \
            if (::qbx::test::SocketCanRequired()) FAIL() << "can-utils missing";                  \
            GTEST_SKIP() << "can-utils (cansend, candump) missing";                               \
        }                                                                                         \
    } while (0)

class SocketCanPeer {
public:
    explicit SocketCanPeer(const char* interfaceName);
    ~SocketCanPeer();

    bool Ok() const { return socket_ != 0; }
    bool Send(const CanFrame& frame);
    bool SendFrame(uint32_t id, std::vector<uint8_t> data, bool ext = false, bool rtr = false,
                   int dlc = -1);
    // An error frame with the given classes and data bytes.
    bool SendError(uint32_t classes, std::vector<uint8_t> data);
    std::vector<CanFrame> Frames() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDeadline) const;

private:
    void Read();

    QBXHandle socket_ = 0;
    QBXHandle wake_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<CanFrame> frames_;
    std::thread reader_;
};

// A facade that records the bit-rate detection reports (macro, status).
class DetectingFacade : public CCANDevice {
public:
    static constexpr uint16_t kDetected = 3;   // a report's status: detected

    explicit DetectingFacade(const char* name) : CCANDevice(const_cast<char*>(name)) {}
    ~DetectingFacade() override { StopDevice(); }
    long OnAutoBaud(CAutoBaudRequest* request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reports_.push_back({request->GetBitRateMacro(), request->GetStatus()});
        }
        changed_.notify_all();
        return QBX_DECLINED;
    }
    // Waits for a report with this status; its macro (0: none came).
    uint16_t WaitForStatus(uint16_t status) {
        std::unique_lock<std::mutex> lock(mutex_);
        uint16_t macro = 0;
        changed_.wait_for(lock, kDeadline, [&] {
            for (const auto& r : reports_) {
                if (r.second == status) macro = r.first;
            }
            return macro != 0;
        });
        return macro;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint16_t, uint16_t>> reports_;
};

}  // namespace qbx::test

#endif
