#ifndef QBX_EMULATION_USB_USB_ADAPTER_H
#define QBX_EMULATION_USB_USB_ADAPTER_H

// An emulated USB adapter for tests (POSIX): the adapter's firmware
// (usb_firmware.h) on an emulated PeliCAN board of its own, so the USB
// adapter runs on exactly the board logic, controller model and fault
// injection of the PeliCAN board; only the transport differs. Its port is
// PortPath() (give it to libqbxusb.so through QBX_USB_PORTS).

#include <cstddef>
#include <memory>

#include "pcan_board.h"
#include "usb/usb_firmware.h"
#include "virtual_bus.h"

namespace qbx::emu {

struct UsbAdapterConfig {
    PcanBoardConfig board;
    size_t byteLogCapacity = size_t(1) << 20;   // newest bytes received kept
};

namespace detail {
// Made before the firmware that runs on it, destroyed after it.
struct UsbAdapterBoard {
    std::unique_ptr<PcanBoard> board;
};
}  // namespace detail

class UsbAdapter : private detail::UsbAdapterBoard, public UsbFirmware {
public:
    explicit UsbAdapter(std::shared_ptr<VirtualBus> bus, UsbAdapterConfig config = {});

    // The board behind the firmware: its controller, faults and state.
    PcanBoard& Board() { return *board; }
};

}  // namespace qbx::emu

#endif
