// The DPM board's rig (CMavixDevice, src/drivers/dpm): an emulated board on a
// virtual bus, and the faults that make the driver's steps fail.
#include "contract/contract_kinds.h"

#include <gtest/gtest.h>

#include "formats/dpm_layout.h"

namespace contract {
namespace {

namespace dpm = qbx::dpm;
using qbx::emu::RequestMatch;

// The writes of normal messages of this type (the message's first byte).
RequestMatch WriteOf(uint8_t type) {
    return RequestMatch{dpm::kIoctlWriteMessage, [type](uint32_t, const uint8_t* bytes, uint32_t length) {
                            return bytes && length > dpm::kOffBlockMessage && bytes[dpm::kOffBlockMessage] == type;
                        }};
}

uint8_t gData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

DpmKind::DpmKind()
    : bus_(qbx::emu::VirtualBus::Get("contract_dpm_bus")),
      board_(std::make_unique<qbx::emu::DpmBoard>("dpm_00", bus_)),
      peer_(std::make_unique<BusPeer>(bus_, kMacro500k)) {
    EXPECT_EQ(board_->Register(), 0);
}

DpmKind::~DpmKind() {
    peer_->StopStream();
    EXPECT_EQ(board_->Unregister(), 0);
    peer_.reset();
    board_.reset();
}

// Every step of Setup after the open closes the device when it fails; the
// version query at its end does not (the device stays open).
std::vector<RequestFault> DpmKind::SetupFaults() {
    return {
        {"QueueReset", 1, RequestMatch::Code(dpm::kIoctlResetQueues)},
        {"ResetMessage", 1, WriteOf(dpm::kTypeReset)},
        {"Queues", 1, RequestMatch::Code(dpm::kIoctlQueues)},
        {"VersionWords", 1, RequestMatch::Code(dpm::kIoctlVersion)},
        {"Semaphores", 1, RequestMatch::Code(dpm::kIoctlSemaphores)},
        {"FastQueues", 1, RequestMatch::Code(dpm::kIoctlFastQueues)},
        {"FrameFormat", 1, WriteOf(dpm::kTypeConfigure)},
    };
}

std::vector<OperationFault> DpmKind::OperationFaults() {
    using F = CCANDevice;
    return {
        {{"SetupVersionQuery", 1, WriteOf(dpm::kTypeVersionQuery)}, false, [](F& f) { return f.Setup(0); }},
        {{"BusOnBitTiming", 1, WriteOf(dpm::kTypeBitTiming)}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOnStart", 1, WriteOf(dpm::kTypeBusOn)}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOff", 1, WriteOf(dpm::kTypeBusOff)}, true, [](F& f) { return f.BusOff(); }},
        {{"Reset", 1, RequestMatch::Code(dpm::kIoctlResetQueues)}, true, [](F& f) { return f.Reset(); }},
        {{"Quota", 1, WriteOf(dpm::kTypeBusErrorQuota)}, true, [](F& f) { return f.SetDeviceBErrQuota(3); }},
        {{"Status", 1, WriteOf(dpm::kTypeStatusQuery)}, true, [](F& f) {
             __deviceStatus status{};
             return f.GetDeviceStatus(&status);
         }},
        {{"SendFrame", 1, RequestMatch::Code(dpm::kIoctlWriteRecord)}, true,
         [](F& f) { return f.Send(0x123, 8, gData); }},
    };
}

// Through the facade the driver sends frames as fast records.
RequestMatch DpmKind::FrameRequests() { return RequestMatch::Code(dpm::kIoctlWriteRecord); }

}  // namespace contract
