#include "usb/usb_adapter.h"

#include <utility>

namespace qbx::emu {

UsbAdapter::UsbAdapter(std::shared_ptr<VirtualBus> bus, UsbAdapterConfig config)
    : UsbAdapterBoard{std::make_unique<PcanBoard>("usb-adapter", std::move(bus), config.board)},
      UsbFirmware(*board, config.byteLogCapacity) {
    // The log starts with the driver's first request, not the channel's open.
    board->ClearLog();
}

}  // namespace qbx::emu
