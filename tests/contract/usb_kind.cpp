// The USB adapter kind of the contract suite.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "contract/contract_kinds.h"

namespace contract {
namespace {

// The ecc of the injected bus error: a bit error while transmitting.
constexpr uint8_t kInjectedEcc = 0x05;

}  // namespace

UsbKind::UsbKind()
    : PeerRig("contract_usb_bus"), adapter_(std::make_unique<qbx::emu::UsbAdapter>(bus_)) {
    EXPECT_TRUE(adapter_->Ok());
    setenv("QBX_USB_PORTS", adapter_->PortPath().c_str(), 1);
#ifndef QBX_CONTRACT_SHARED
    // Linked statically, the program does not find libqbxusb.so beside the
    // library; the shared library does.
    setenv("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY, 1);
#endif
}

UsbKind::~UsbKind() {
    StopStream();
    unsetenv("QBX_USB_PORTS");
    adapter_.reset();
}

// Commands reach the adapter's board after the driver's call returned: the
// quota the test just set must be in force before the error is caused.
bool UsbKind::CauseBusError() {
    qbx::emu::PcanBoard& board = adapter_->Board();
    return adapter_->WaitUntil([&] { return board.BusErrorQuota() > 0; }, kDeadline) &&
           board.InjectBusError(kInjectedEcc);
}

}  // namespace contract
