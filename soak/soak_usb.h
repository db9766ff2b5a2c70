#ifndef QBX_SOAK_SOAK_USB_H
#define QBX_SOAK_SOAK_USB_H

// The USB adapter in the soak: an emulated adapter on a pseudo-terminal, on a
// virtual bus of its own with a streaming peer, reached through libqbxusb.so
// as adapter 0 ("vikobox0"; the program names the port in QBX_USB_PORTS).

#include <memory>

#include "soak_stop.h"

namespace qbx::soak {

std::unique_ptr<StopRig> MakeUsbStopRig();

}  // namespace qbx::soak

#endif
