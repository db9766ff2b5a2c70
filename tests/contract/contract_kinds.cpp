/*
 * Builds the rigs for the PeliCAN and FullCAN boards, and the peer node that the PeliCAN rig
 * inherits. Each rig joins a named virtual bus, registers its board on construction and
 * unregisters it on destruction. The fault tables name the board request to refuse and the device
 * call that should then fail.
 */
#include "contract/contract_kinds.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include <qbxl2/records.h>

#include "formats/pcan_record_layout.h"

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

// ---- PcanKind ---------------------------------------------------------------

PcanKind::PcanKind()
    : PeerRig("contract_pcan_bus"),
      board_(std::make_unique<qbx::emu::PcanBoard>("mpcan_00", bus_)) {
    // The fatal ASSERT macros cannot be used in a constructor, so a failed registration is
    // recorded and the test runs on.
    EXPECT_EQ(board_->Register(), 0);
}

PcanKind::~PcanKind() {
    // The base destructor runs only after this body, too late to keep the feeder from sending
    // while the board is being removed.
    StopStream();
    EXPECT_EQ(board_->Unregister(), 0);
    board_.reset();
}

bool PcanKind::CauseBusError() { return board_->InjectBusError(kInjectedEcc); }

// ---- PcanKind faults ----------------------------------------------------------
//
// The application's operations reach the board through send-record requests,
// while the service thread only asks for pending and waiting records, so
// counting send-record requests does not depend on thread timing.

namespace {

namespace pcan = qbx::pcan;

qbx::emu::RequestMatch SendRecords() { return qbx::emu::RequestMatch::Code(pcan::kIoctlSendRecord); }

uint8_t gData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

// The numbers follow the order of Setup's send-record requests: reset first, version query second.
// Event registration has its own request code, so its count starts at 1 again.
std::vector<RequestFault> PcanKind::SetupFaults() {
    return {
        {"Reset", 1, SendRecords()},
        {"VersionQuery", 2, SendRecords()},
        {"EventRegistration", 1, qbx::emu::RequestMatch::Code(pcan::kIoctlRegisterEvent)},
    };
}

std::vector<OperationFault> PcanKind::OperationFaults() {
    using F = CCANDevice;
    // Counting starts when the fault is armed. Rows marked true are armed on a running device, so
    // the requests of the earlier Setup and BusOn do not count: BusOnStart is the second request
    // of the BusOn called here.
    return {
        {{"SetupReset", 1, SendRecords()}, false, [](F& f) { return f.Setup(0); }},
        {{"SetupVersionQuery", 2, SendRecords()}, false, [](F& f) { return f.Setup(0); }},
        {{"SetupCommand", 3, SendRecords()}, false, [](F& f) { return f.Setup(0); }},
        {{"SetupSecondVersionQuery", 4, SendRecords()}, false, [](F& f) { return f.Setup(0); }},
        {{"BusOnBitTiming", 1, SendRecords()}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOnStart", 2, SendRecords()}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOff", 1, SendRecords()}, true, [](F& f) { return f.BusOff(); }},
        {{"Reset", 1, SendRecords()}, true, [](F& f) { return f.Reset(); }},
        {{"TermOn", 1, SendRecords()}, true, [](F& f) { return f.TermOn(); }},
        {{"Quota", 1, SendRecords()}, true, [](F& f) { return f.SetDeviceBErrQuota(3); }},
        {{"ListenOnly", 1, SendRecords()}, true, [](F& f) { return f.SetListenOnlyMode(1); }},
        {{"Status", 1, SendRecords()}, true, [](F& f) {
             __deviceStatus status{};
             return f.GetDeviceStatus(&status);
         }},
        {{"SendFrame", 1, SendRecords()}, true, [](F& f) { return f.Send(0x123, 8, gData); }},
    };
}

// Commands travel under the same send-record code as frames, so the record kind is matched too.
qbx::emu::RequestMatch PcanKind::FrameRequests() {
    return qbx::emu::PcanRequestMatch{pcan::kIoctlSendRecord, pcan::kKindMessage}.AsRequestMatch();
}

// ---- FcanKind ---------------------------------------------------------------

FcanKind::FcanKind()
    : bus_(qbx::emu::VirtualBus::Get("contract_fcan_bus")),
      board_(std::make_unique<qbx::emu::FcanBoard>("fcan_00", bus_)),
      peer_(std::make_unique<qbx::emu::TestNode>(bus_, kMacro500k)) {
    EXPECT_EQ(board_->Register(), 0);
}

// This rig has no feeder to stop, so unregistering comes first.
FcanKind::~FcanKind() {
    EXPECT_EQ(board_->Unregister(), 0);
    peer_.reset();
    board_.reset();
}

// Every frame is one send-block request, and nothing else reaches the board.
qbx::emu::RequestMatch FcanKind::FrameRequests() {
    return qbx::emu::RequestMatch::Code(qbx::fcan::kIoctlSendBlock);
}

}  // namespace contract
