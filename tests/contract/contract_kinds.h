#ifndef QBX_TESTS_CONTRACT_CONTRACT_KINDS_H
#define QBX_TESTS_CONTRACT_CONTRACT_KINDS_H

// One rig per driver kind: what the contract suite needs to make the device
// under test, to make frames arrive from the bus, to cause an error report and
// to see the frames the device sends. A rig registers and configures in its
// constructor (before the facade exists) and removes everything it set up in
// its destructor (after the facade is gone), so tests stay independent.
//
// Every rig offers:
//   kName                   name of the kind in test names
//   kRunsHere               what the kind needs is in this build (the
//                           shared-library view lacks the internal interfaces,
//                           Windows the USB library's pseudo-terminals)
//   kSendOnly               the device only sends: the kind runs the send suite
//                           alone (send_contract_test.cpp says why)
//   kRunsSendSuite          the kind runs the send suite
//   kSentFramesReachTheBus  a frame the facade sends can be seen on the bus
//   kCountsSentFrames       the driver's Send raises the sent counters
//   kErrorCodeIsSubType     an error report's subType is its error code (else
//                           1, the code standing in data byte 0 only)
//   kCarriesFd              the device carries CAN FD frames
//   kAllFramesSetupFlags    setup flags under which the kind carries standard
//                           and extended frames (given with other flags)
//   DeviceName()            the name the facade is constructed with
//   ArrangeOnce(frames)     frames that arrive once after BusOn (before Setup)
//   ArrangeStream(frames)   frames that arrive over and over (before Setup)
//   Deliver()               after BusOn: set the arranged frames going
//   StopStream()            no more stream frames are fed from the bus side
//   CauseBusError()         one bus error is reported (quota set by the test)
//   WaitForBusFrames(n)     the bus saw at least n frames from the device
//   BusFrames()             those frames
//   WaitUntilOnBus(id)      the bus saw a frame with this identifier
//
// Filtering, where the kinds differ by design:
//   kFiltersExtendedFrames  the extended rules filter extended frames (a kind
//                           that loads only the standard rules into its board
//                           passes every extended frame)
//   kRuleActionDecides      each rule's own action decides for its range (the
//                           board applies what it was loaded with); otherwise
//                           the default mask decides for every rule range
//
// Fault injection (kinds behind a board stand-in; Faults() is null otherwise):
//   Faults()                the board's FaultInjection
//   DeviceOpen()            the driver holds the board open
//   SetupFaults()           faults that make Setup fail after the device was
//                           opened, while the driver prepares the board
//   OperationFaults()       one fault per operation that makes it fail (-7)
//   FrameRequests()         the requests that carry a sent frame to the board

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qbxl2/result_codes.h>

#include "can_controller.h"
#include "contract/contract_bus_peer.h"
#include "dpm_board.h"
#include "fcan_board.h"
#include "fault_injection.h"
#include "support/deadline.h"
#include "support/frames.h"
#include "support/recording_facade.h"
#include "pcan_board.h"
#include "test_node.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace contract {

using namespace qbx::test;

// The build the suite runs in, for the kinds' kRunsHere.
#if defined(QBX_CONTRACT_SHARED)
inline constexpr bool kSharedLibraryView = true;
#else
inline constexpr bool kSharedLibraryView = false;
#endif
#if defined(_WIN32)
inline constexpr bool kOnWindows = true;
#else
inline constexpr bool kOnWindows = false;
#endif
using Frames = std::vector<qbx::emu::CanFrame>;

// The n-th request matching from the moment the fault is armed is refused.
struct RequestFault {
    const char* name;
    unsigned nth;
    qbx::emu::RequestMatch match;
};

// An operation and the fault that makes it fail. `started`: the device is set
// up and on the bus before the fault is armed.
struct OperationFault {
    RequestFault fault;
    bool started;
    std::function<long(CCANDevice&)> operation;
};

// The simulated device, configured through the in-memory configuration store.
// Only its echo shows what it sends; it sends nothing anywhere and counts
// nothing as sent.
class DemoKind {
public:
    static constexpr const char* kName = "Demo";
    // The configuration store is an internal interface.
    static constexpr bool kRunsHere = !kSharedLibraryView;
    static constexpr bool kSendOnly = false;
    static constexpr bool kRunsSendSuite = true;
    static constexpr bool kSentFramesReachTheBus = false;
    static constexpr bool kCountsSentFrames = false;
    static constexpr bool kFiltersExtendedFrames = true;
    static constexpr bool kRuleActionDecides = false;
    static constexpr bool kErrorCodeIsSubType = true;
    static constexpr bool kCarriesFd = false;
    static constexpr unsigned long kAllFramesSetupFlags = 0;
    // Delays of the configured lists, short to keep the tests quick.
    static constexpr uint32_t kOnceDelayMs = 10;
    static constexpr uint32_t kCyclePeriodMs = 10;

    DemoKind();
    ~DemoKind();

    const char* DeviceName() const { return "demo0"; }
    void ArrangeOnce(const Frames& frames);
    void ArrangeStream(const Frames& frames);
    void Deliver() {}       // the simulator's threads play the lists after BusOn
    void StopStream() {}    // the cyclic list plays as long as the device lives
    // The cyclic thread simulates bus errors on its own within the quota.
    bool CauseBusError() { return true; }
    bool WaitForBusFrames(size_t, std::chrono::milliseconds = kDeadline) { return false; }
    bool WaitUntilOnBus(uint32_t) { return false; }
    Frames BusFrames() { return {}; }

    // No board, no faults.
    qbx::emu::FaultInjection* Faults() { return nullptr; }
    bool DeviceOpen() { return false; }
    static std::vector<RequestFault> SetupFaults() { return {}; }
    static std::vector<OperationFault> OperationFaults() { return {}; }
    static qbx::emu::RequestMatch FrameRequests() { return {}; }

private:
    void WriteList(const char* list, uint32_t delay, const Frames& frames);
};

// A peer node at 500 kbit/s on a virtual bus: it sends the arranged frames and
// receives what the device sends. The kinds behind a board on a bus share it.
class PeerRig {
public:
    static constexpr uint16_t kMacro500k = 0x1C00;

    explicit PeerRig(const char* busName);
    ~PeerRig();

    void ArrangeOnce(const Frames& frames) { once_ = frames; }
    void ArrangeStream(const Frames& frames) { stream_ = frames; }
    void Deliver();
    void StopStream();
    bool WaitForBusFrames(size_t count, std::chrono::milliseconds timeout = kDeadline);
    // The bus saw a frame with this identifier from the device.
    bool WaitUntilOnBus(uint32_t id);
    Frames BusFrames() { return peer_->Frames(); }

protected:
    std::shared_ptr<qbx::emu::VirtualBus> bus_;

private:
    void Feed();

    std::unique_ptr<qbx::emu::TestNode> peer_;
    Frames once_, stream_;
    std::thread feeder_;
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    bool stop_ = false;
};

// An emulated PeliCAN board registered as "mpcan_00" on the peer's bus.
class PcanKind : public PeerRig {
public:
    static constexpr const char* kName = "PeliCAN";
    static constexpr bool kRunsHere = true;
    static constexpr bool kSendOnly = false;
    static constexpr bool kRunsSendSuite = true;
    static constexpr bool kSentFramesReachTheBus = true;
    static constexpr bool kCountsSentFrames = true;
    static constexpr bool kFiltersExtendedFrames = false;
    static constexpr bool kRuleActionDecides = true;
    static constexpr bool kErrorCodeIsSubType = true;
    static constexpr bool kCarriesFd = false;
    static constexpr unsigned long kAllFramesSetupFlags = 0;
    // The ecc of the injected bus error: a bit error while transmitting.
    static constexpr uint8_t kInjectedEcc = 0x05;

    PcanKind();
    ~PcanKind();

    const char* DeviceName() const { return "mpcan_00"; }
    bool CauseBusError();

    qbx::emu::PcanBoard& Board() { return *board_; }
    qbx::emu::FaultInjection* Faults() { return &board_->Faults(); }
    bool DeviceOpen() { return board_->IsOpen(); }
    static std::vector<RequestFault> SetupFaults();
    static std::vector<OperationFault> OperationFaults();
    static qbx::emu::RequestMatch FrameRequests();

private:
    std::unique_ptr<qbx::emu::PcanBoard> board_;
};

// An emulated USB adapter on the peer's bus as adapter 0 ("vikobox0") of
// libqbxusb.so, reached through the fault-injecting D2XX library. Its faults
// are those of the link: Faults() refuses FT_Open (an open) and FT_Write (a
// request, its bytes the 30-byte frame), which the driver reports as -1 and
// -6; DeviceOpen() is an adapter handle open in the D2XX library.
class UsbKind : public PeerRig {
public:
    static constexpr const char* kName = "UsbAdapter";
    // libqbxusb and pseudo-terminals (on Windows the vendor's qbxusb.dll).
    static constexpr bool kRunsHere = !kOnWindows;
    static constexpr bool kSendOnly = false;
    static constexpr bool kRunsSendSuite = true;
    static constexpr bool kSentFramesReachTheBus = true;
    static constexpr bool kCountsSentFrames = true;
    static constexpr bool kFiltersExtendedFrames = false;
    static constexpr bool kRuleActionDecides = true;
    static constexpr bool kErrorCodeIsSubType = true;
    static constexpr bool kCarriesFd = false;
    static constexpr unsigned long kAllFramesSetupFlags = 0;
    static constexpr long kRefusedRequestResult = QBX_E_NOT_OPEN;   // a failed FT_Write

    UsbKind();
    ~UsbKind();

    const char* DeviceName() const { return "vikobox0"; }
    bool CauseBusError();

    qbx::emu::FaultInjection* Faults() { return &faults_; }
    bool DeviceOpen();
    static std::vector<RequestFault> SetupFaults();
    static std::vector<OperationFault> OperationFaults();
    static qbx::emu::RequestMatch FrameRequests();

private:
    // The fault-injecting D2XX library's admit hook.
    static int Admit(void* context, const char* entryPoint, const unsigned char* bytes, unsigned long length);

    std::unique_ptr<qbx::emu::UsbAdapter> adapter_;
    qbx::emu::FaultInjection faults_;
    std::optional<std::string> savedLibrary_;   // QBX_LIBRARY_QBXUSB before the kind
    void* faultLibrary_ = nullptr;
};

// An emulated DPM board registered as "dpm_00" on a virtual bus, with a peer
// node at 500 kbit/s. Through the facade it runs with fast records. It loads
// only the standard rules into the board, and its error reports all carry
// subType 1.
class DpmKind {
public:
    static constexpr const char* kName = "Dpm";
    static constexpr bool kRunsHere = true;
    static constexpr bool kSendOnly = false;
    static constexpr bool kRunsSendSuite = true;
    static constexpr bool kSentFramesReachTheBus = true;
    static constexpr bool kCountsSentFrames = true;
    static constexpr bool kFiltersExtendedFrames = false;
    static constexpr bool kRuleActionDecides = true;
    static constexpr bool kErrorCodeIsSubType = false;
    static constexpr bool kCarriesFd = false;
    // Normal messages carry standard frames only: extended ones need fast records.
    static constexpr unsigned long kAllFramesSetupFlags = QBX_SETUP_FAST_QUEUES;
    static constexpr uint16_t kMacro500k = 0x1C00;
    static constexpr uint8_t kInjectedEcc = 0x05;

    DpmKind();
    ~DpmKind();

    const char* DeviceName() const { return "dpm_00"; }
    void ArrangeOnce(const Frames& frames) { peer_->ArrangeOnce(frames); }
    void ArrangeStream(const Frames& frames) { peer_->ArrangeStream(frames); }
    void Deliver() { peer_->Deliver(); }
    void StopStream() { peer_->StopStream(); }
    bool CauseBusError() { return board_->InjectBusError(kInjectedEcc); }
    bool WaitForBusFrames(size_t count, std::chrono::milliseconds timeout = kDeadline) {
        return peer_->WaitForFrames(count, timeout);
    }
    bool WaitUntilOnBus(uint32_t id) { return peer_->WaitUntilOnBus(id, kDeadline); }
    Frames BusFrames() { return peer_->BusFrames(); }

    qbx::emu::DpmBoard& Board() { return *board_; }
    qbx::emu::FaultInjection* Faults() { return &board_->Faults(); }
    bool DeviceOpen() { return board_->IsOpen(); }
    static std::vector<RequestFault> SetupFaults();
    static std::vector<OperationFault> OperationFaults();
    static qbx::emu::RequestMatch FrameRequests();

private:
    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::unique_ptr<qbx::emu::DpmBoard> board_;
    std::unique_ptr<BusPeer> peer_;
};

// An emulated FullCAN board registered as "fcan_00" on a virtual bus at
// 500 kbit/s, with a peer node that receives what the device sends. The kind
// only sends: nothing arrives from the bus, its bus is never reported
// available and it counts nothing, so it runs only the send suite
// (send_contract_test.cpp says which behaviours it skips and why).
class FcanKind {
public:
    static constexpr const char* kName = "FullCAN";
    static constexpr bool kRunsHere = true;
    static constexpr bool kSendOnly = true;
    static constexpr bool kRunsSendSuite = true;
    static constexpr bool kSentFramesReachTheBus = true;
    static constexpr bool kCountsSentFrames = false;
    static constexpr bool kCarriesFd = false;
    static constexpr uint16_t kMacro500k = 0x1C00;

    FcanKind();
    ~FcanKind();

    const char* DeviceName() const { return "fcan_00"; }
    bool WaitForBusFrames(size_t count, std::chrono::milliseconds timeout = kDeadline) {
        return peer_->WaitForFrames(count, timeout);
    }
    Frames BusFrames() { return peer_->Frames(); }

    qbx::emu::FcanBoard& Board() { return *board_; }
    qbx::emu::FaultInjection* Faults() { return &board_->Faults(); }
    bool DeviceOpen() { return board_->IsOpen(); }
    static qbx::emu::RequestMatch FrameRequests();

private:
    std::shared_ptr<qbx::emu::VirtualBus> bus_;
    std::unique_ptr<qbx::emu::FcanBoard> board_;
    std::unique_ptr<qbx::emu::TestNode> peer_;
};

}  // namespace contract

#endif
