// The USB adapter kind of the contract suite.
#include <dlfcn.h>
#include <stdlib.h>

#include <string_view>

#include <gtest/gtest.h>

#include "contract/contract_kinds.h"
#include "fault_d2xx.h"
#include "formats/usb_frame_layout.h"

namespace contract {
namespace {

// The ecc of the injected bus error: a bit error while transmitting.
constexpr uint8_t kInjectedEcc = 0x05;
// The control code the request log shows for an FT_Write.
constexpr uint32_t kWriteCode = 1;
constexpr char kLibraryVariable[] = "QBX_LIBRARY_QBXUSB";

// Every operation is one or more frames written on the caller's thread; the
// service thread only reads, so counting writes does not depend on its timing.
qbx::emu::RequestMatch Writes() { return qbx::emu::RequestMatch::Code(kWriteCode); }

uint8_t gData[8] = {1, 2, 3, 4, 5, 6, 7, 8};

template <typename Function>
Function FaultControl(void* library, const char* name) {
    return library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

}  // namespace

UsbKind::UsbKind()
    : PeerRig("contract_usb_bus"), adapter_(std::make_unique<qbx::emu::UsbAdapter>(bus_)) {
    EXPECT_TRUE(adapter_->Ok());
    setenv("QBX_USB_PORTS", adapter_->PortPath().c_str(), 1);
    if (const char* library = getenv(kLibraryVariable)) savedLibrary_ = library;
    // The driver loads the fault-injecting D2XX library in place of
    // qbxusb.dll; it forwards to libqbxusb.so and asks Admit first.
    setenv(kLibraryVariable, QBX_USB_FAULT_LIBRARY, 1);
    faultLibrary_ = dlopen(QBX_USB_FAULT_LIBRARY, RTLD_NOW);
    const auto setAdmit = FaultControl<PQbxFaultD2xxSetAdmit>(faultLibrary_, "QbxFaultD2xxSetAdmit");
    EXPECT_NE(setAdmit, nullptr) << dlerror();
    if (setAdmit) setAdmit(&UsbKind::Admit, this);
}

UsbKind::~UsbKind() {
    StopStream();
    // Returns once no call is inside Admit: the faults may go after it.
    if (const auto setAdmit = FaultControl<PQbxFaultD2xxSetAdmit>(faultLibrary_, "QbxFaultD2xxSetAdmit")) {
        setAdmit(nullptr, nullptr);
    }
    unsetenv("QBX_USB_PORTS");
    if (savedLibrary_) {
        setenv(kLibraryVariable, savedLibrary_->c_str(), 1);
    } else {
        unsetenv(kLibraryVariable);
    }
    adapter_.reset();
    // The library stays loaded: the driver's entry table may still name it.
}

int UsbKind::Admit(void* context, const char* entryPoint, const unsigned char* bytes, unsigned long length) {
    auto* self = static_cast<UsbKind*>(context);
    if (std::string_view(entryPoint) == "FT_Open") return self->faults_.AdmitOpen();
    if (std::string_view(entryPoint) == "FT_Write") return self->faults_.Admit(kWriteCode, bytes, uint32_t(length));
    return 1;
}

bool UsbKind::DeviceOpen() {
    const auto openHandles = FaultControl<PQbxFaultD2xxOpenHandles>(faultLibrary_, "QbxFaultD2xxOpenHandles");
    return openHandles && openHandles() > 0;
}

// Commands reach the adapter's board after the driver's call returned: the
// quota the test just set must be in force before the error is caused.
bool UsbKind::CauseBusError() {
    qbx::emu::PcanBoard& board = adapter_->Board();
    return adapter_->WaitUntil([&] { return board.BusErrorQuota() > 0; }, kDeadline) &&
           board.InjectBusError(kInjectedEcc);
}

// Create writes the resync frame and the reset command; a failed write
// closes the adapter again.
std::vector<RequestFault> UsbKind::SetupFaults() {
    return {
        {"Resync", 1, Writes()},
        {"ResetCommand", 2, Writes()},
    };
}

std::vector<OperationFault> UsbKind::OperationFaults() {
    using F = CCANDevice;
    return {
        {{"SetupResync", 1, Writes()}, false, [](F& f) { return f.Setup(0); }},
        {{"SetupCommand", 3, Writes()}, false, [](F& f) { return f.Setup(0); }},
        {{"SetupVersionQuery", 4, Writes()}, false, [](F& f) { return f.Setup(0); }},
        {{"BusOnBitTiming", 1, Writes()}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOnStart", 2, Writes()}, true, [](F& f) { return f.BusOn(500, 0); }},
        {{"BusOff", 1, Writes()}, true, [](F& f) { return f.BusOff(); }},
        {{"ResetCommand", 2, Writes()}, true, [](F& f) { return f.Reset(); }},
        {{"Quota", 1, Writes()}, true, [](F& f) { return f.SetDeviceBErrQuota(3); }},
        {{"Status", 1, Writes()}, true, [](F& f) {
             __deviceStatus status{};
             return f.GetDeviceStatus(&status);
         }},
        {{"SendFrame", 1, Writes()}, true, [](F& f) { return f.Send(0x123, 8, gData); }},
    };
}

// A frame leaves as one 30-byte write of a message record.
qbx::emu::RequestMatch UsbKind::FrameRequests() {
    qbx::emu::RequestMatch match = Writes();
    match.predicate = [](uint32_t, const uint8_t* bytes, uint32_t length) {
        return bytes && length >= qbx::usb::kFrameSize && bytes[qbx::pcan::kOffKind] == qbx::pcan::kKindMessage;
    };
    return match;
}

}  // namespace contract
