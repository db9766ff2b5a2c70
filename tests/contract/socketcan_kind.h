#ifndef QBX_TESTS_CONTRACT_SOCKETCAN_KIND_H
#define QBX_TESTS_CONTRACT_SOCKETCAN_KIND_H

// The PeliCAN driver on the library's own board side over SocketCAN, on vcan0
// ("mpcan_vcan0"), with a raw socket of the test as the peer that sends the
// arranged frames and error frames and receives what the device sends. Where
// the kernel has no CAN sockets or no vcan0, every test of the kind skips
// (Unavailable()).

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "contract/contract_kinds.h"

#if defined(QBX_HOST_DEVICES) && !defined(QBX_CONTRACT_SHARED)
#include "host/socketcan_peer.h"

namespace contract {

class SocketCanKind {
public:
    static constexpr const char* kName = "SocketCan";
    static constexpr bool kRunsHere = true;
    static constexpr bool kSendOnly = false;
    // Sending over vcan is covered by the facade suite; the send suite runs on
    // the emulated boards.
    static constexpr bool kRunsSendSuite = false;
    static constexpr bool kSentFramesReachTheBus = true;
    static constexpr bool kCountsSentFrames = true;
    static constexpr bool kFiltersExtendedFrames = false;
    static constexpr bool kRuleActionDecides = true;
    static constexpr bool kErrorCodeIsSubType = true;      // the PeliCAN driver's reports
    static constexpr bool kCarriesFd = false;
    static constexpr unsigned long kAllFramesSetupFlags = 0;
    static constexpr const char* kInterface = "vcan0";

    explicit SocketCanKind(const char* interfaceName = kInterface);
    ~SocketCanKind();

    std::string Unavailable() const { return unavailable_; }
    const char* DeviceName() const { return "mpcan_vcan0"; }
    void ArrangeOnce(const Frames& frames) { once_ = frames; }
    void ArrangeStream(const Frames& frames) { stream_ = frames; }
    void Deliver();
    void StopStream();
    // An error frame written into vcan: a bit error while transmitting.
    bool CauseBusError();
    bool WaitForBusFrames(size_t count, std::chrono::milliseconds timeout = kDeadline);
    bool WaitUntilOnBus(uint32_t id);
    Frames BusFrames();

    // The library's own board side has no fault injection.
    qbx::emu::FaultInjection* Faults() { return nullptr; }
    bool DeviceOpen() { return false; }
    static std::vector<RequestFault> SetupFaults() { return {}; }
    static std::vector<OperationFault> OperationFaults() { return {}; }
    static qbx::emu::RequestMatch FrameRequests() { return {}; }

private:
    void Feed();

    std::string unavailable_;
    std::unique_ptr<qbx::test::SocketCanPeer> peer_;
    Frames once_, stream_;
    std::thread feeder_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};

// The DPM driver on the library's own board side over SocketCAN on vcan0
// ("dpm_vcan0"): the same peer, the DPM driver's traits (fast records for
// extended frames, only standard rules loaded into the board, error reports
// with subtype 1).
class SocketCanDpmKind : public SocketCanKind {
public:
    static constexpr const char* kName = "SocketCanDpm";
    static constexpr bool kErrorCodeIsSubType = false;
    static constexpr bool kCarriesFd = false;
    static constexpr unsigned long kAllFramesSetupFlags = QBX_SETUP_FAST_QUEUES;

    const char* DeviceName() const { return "dpm_vcan0"; }
};

// The CAN interface itself ("socketcan_vcanfd0"), on the virtual bus that
// carries CAN FD: the same peer (an FD socket there), the PeliCAN board's rule
// traits (only standard rules filter, each rule's action decides), the
// kernel's own loopback as the echo, FD frames carried.
class SocketCanNativeKind : public SocketCanKind {
public:
    static constexpr const char* kName = "SocketCanNative";
    static constexpr bool kCarriesFd = true;
    static constexpr const char* kFdInterface = "vcanfd0";

    SocketCanNativeKind() : SocketCanKind(kFdInterface) {}
    const char* DeviceName() const { return "socketcan_vcanfd0"; }
};

}  // namespace contract

#else
namespace contract {

// Without the library's host side (or in the shared-library view, which has
// none of its interfaces) the SocketCAN kinds do not run.
struct SocketCanKind {
    static constexpr bool kRunsHere = false;
    static constexpr bool kSendOnly = false;
    static constexpr bool kRunsSendSuite = false;
};
struct SocketCanDpmKind : SocketCanKind {};
struct SocketCanNativeKind : SocketCanKind {};

}  // namespace contract
#endif

#endif
