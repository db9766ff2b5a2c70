#include "soak_usb.h"

#include <stdlib.h>

#include "usb/usb_adapter.h"

namespace qbx::soak {

namespace {

class UsbStopRig : public StopRig {
public:
    UsbStopRig() : peer_("soak_stop_usb_bus"), adapter_(peer_.Bus()) {
        if (!adapter_.Ok()) return;
        // The soak's only adapter is adapter 0 of libqbxusb.so. Linked
        // statically, the program names the library file itself.
        setenv("QBX_USB_PORTS", adapter_.PortPath().c_str(), 1);
        setenv("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY, 1);
        ok_ = true;
    }
    ~UsbStopRig() override {
        peer_.Stop();
        unsetenv("QBX_USB_PORTS");
    }
    const char* Kind() const override { return "usb"; }
    std::string DeviceName() const override { return "vikobox0"; }
    bool Ok() const override { return ok_; }
    StreamingPeer& Peer() override { return peer_; }

private:
    StreamingPeer peer_;
    emu::UsbAdapter adapter_;
    bool ok_ = false;
};

}  // namespace

std::unique_ptr<StopRig> MakeUsbStopRig() { return std::make_unique<UsbStopRig>(); }

}  // namespace qbx::soak
