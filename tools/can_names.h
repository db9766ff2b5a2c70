#ifndef QBX_TOOLS_CAN_NAMES_H
#define QBX_TOOLS_CAN_NAMES_H

// Linux CAN interface names in messages: a bare interface name (can0, vcan0,
// slcan0) given where a device name belongs is answered with the device name
// to use (the first name form of the kinds a host board serves), and a device name on an interface that is not there
// says whether the kernel lacks CAN support, the machine has no CAN interface,
// or only that one is missing.

#include <string>
#include <vector>

namespace qbx::tool {

// What the machine offers: whether the kernel has CAN sockets, and its CAN
// interfaces in order of interface index.
struct CanInterfaceView {
    bool supported = false;
    std::vector<std::string> interfaces;
};

// The machine's view (on systems other than Linux: no support, none).
CanInterfaceView ProbeCanInterfaces();

// For a name that chooses no driver: the answer when it is (or looks like) a
// CAN interface name, else "".
std::string InterfaceNameHint(const std::string& name, const CanInterfaceView& view);

// The device name qbx opens for `name`: a bare CAN interface name (one the
// machine has, or of the usual forms can0, vcan0, vxcan0, slcan0) chooses no
// driver, so it stands for the CAN interface kind's name of it (can0:
// socketcan_can0) where the library has that kind; every other name is kept.
std::string DeviceNameFor(const std::string& name, const CanInterfaceView& view);
// The same, probing the machine's interfaces only for a name that chooses no driver.
std::string DeviceNameFor(const char* name);

// For a CAN interface device name (a host board's prefix and an interface name
// or number) that could
// not be opened: why, when it is the kernel or the interface; else "".
std::string MissingInterfaceHint(const std::string& name, const CanInterfaceView& view);

}  // namespace qbx::tool

#endif
