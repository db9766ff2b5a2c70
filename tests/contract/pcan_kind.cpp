// The PeliCAN board's rig (CPCANDevice, src/drivers/pcan): an emulated board on
// the peer's virtual bus, and the faults that make the driver's steps fail.
#include "contract/contract_kinds.h"

#include <gtest/gtest.h>

#include <qbxl2/records.h>

#include "formats/pcan_record_layout.h"

namespace contract {

PcanKind::PcanKind()
    : PeerRig("contract_pcan_bus"),
      board_(std::make_unique<qbx::emu::PcanBoard>("mpcan_00", bus_)) {
    EXPECT_EQ(board_->Register(), 0);
}

PcanKind::~PcanKind() {
    StopStream();
    EXPECT_EQ(board_->Unregister(), 0);
    board_.reset();
}

bool PcanKind::CauseBusError() { return board_->InjectBusError(kInjectedEcc); }

// The application's operations reach the board through send-record requests,
// while the service thread only asks for pending and waiting records, so
// counting send-record requests does not depend on thread timing.

namespace {

namespace pcan = qbx::pcan;

qbx::emu::RequestMatch SendRecords() { return qbx::emu::RequestMatch::Code(pcan::kIoctlSendRecord); }

uint8_t gData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

}  // namespace

std::vector<RequestFault> PcanKind::SetupFaults() {
    return {
        {"Reset", 1, SendRecords()},
        {"VersionQuery", 2, SendRecords()},
        {"EventRegistration", 1, qbx::emu::RequestMatch::Code(pcan::kIoctlRegisterEvent)},
    };
}

std::vector<OperationFault> PcanKind::OperationFaults() {
    using F = CCANDevice;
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

qbx::emu::RequestMatch PcanKind::FrameRequests() {
    return qbx::emu::PcanRequestMatch{pcan::kIoctlSendRecord, pcan::kKindMessage}.AsRequestMatch();
}

}  // namespace contract
