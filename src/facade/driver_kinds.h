#ifndef QBX_FACADE_DRIVER_KINDS_H
#define QBX_FACADE_DRIVER_KINDS_H

// The one table of driver kinds. A row says everything the library knows about
// one kind of device: the substring of a device name that chooses it and the
// factory that creates its driver, how its present devices are enumerated, the
// name prefix with the description text of GetDeviceTypeDesc, what the qbx
// tool tells about it, its controller chip, whether it only sends, and the
// board that serves its names on a Linux CAN interface. Rows stand in the
// order in which the factory searches names and the enumeration lists
// devices. Adding a kind is adding its row (driver_kinds.cpp).

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>

#include <memory>
#include <string>

class QBXDeviceStandIn;

namespace qbx {

namespace host {
class SocketCanController;
}

// The controller whose bit-rate table BusOn uses; none for a kind without a
// bus of its own (the simulated device takes any rate).
enum class Chip { kNone, kSja1000, kI82527 };

// Makes the board stand-in that serves a device name on a CAN interface, over
// the controller given (src/host: Linux only).
using HostBoardFactory = std::unique_ptr<QBXDeviceStandIn> (*)(std::string name,
                                                              std::unique_ptr<host::SocketCanController> controller);

// Fields left out of a row keep these defaults: no key, no factory, nothing
// listed, no prefix or texts, not in the tool's list, no chip, none of the flags,
// no host board.
struct DriverKind {
    // Chooses this kind when found anywhere in a device name; null for a kind
    // that no name creates.
    const char* nameKey = nullptr;
    // Creates the driver into `facade.driver` (null when it creates none),
    // may set `facade.defaultSetupFlags`, and returns the device-type code.
    long (*create)(CCANDevice& facade) = nullptr;
    // Appends the devices present from the first free entry and returns how
    // many it wrote; null for a kind that lists nothing.
    char (*enumerate)(__devNameStringsWithDesc* list, int count) = nullptr;
    // Leaves the kind out of an enumeration with this flag (0: never).
    unsigned long skipFlag = 0;
    // A device name beginning with `namePrefix` has the description `typeText`
    // (GetDeviceTypeDesc); the numbered names the enumeration probes begin with
    // it too. Null when the kind has none.
    const char* namePrefix = nullptr;
    const char* typeText = nullptr;
    // What the qbx tool says about the kind: its description in messages, an
    // example name, and its place in the tool's list of name forms (0: not
    // listed).
    const char* description = nullptr;
    const char* example = nullptr;
    int formPosition = 0;
    Chip chip = Chip::kNone;
    // The driver only sends: it has no bus control, reports nothing and has
    // no facade to report to.
    bool sendOnly = false;
    // Filter rules leave out their upper bound (the simulated device's rule).
    bool upperBoundExcluded = false;
    // The device plays frame lists from the configuration store.
    bool playsConfiguredFrames = false;
    // Its `namePrefix` names (prefix and an interface name or number) stand
    // for a Linux CAN interface, on every system (the tool's hints say so).
    bool onCanInterfaces = false;
    // Its names are the name key and a Linux CAN interface's name: the kind
    // is the interface itself (the tool opens it for a bare interface name),
    // and its key is searched before every other (KindForName).
    bool namesInterface = false;
    // Its `namePrefix` names can be declared emulated boards (the installed
    // emulation library serves them on an emulated bus: emulated_devices.h).
    bool emulated = false;
    // Serves `namePrefix` names on a Linux CAN interface; null for none (and
    // where the library has no host side).
    HostBoardFactory hostBoard = nullptr;
};

struct DriverKinds {
    static const DriverKind* begin();
    static const DriverKind* end();
};

// The row whose name key `name` contains, or null: a row that names
// interfaces (namesInterface) first, then the first in table order.
const DriverKind* KindForName(const char* name);
// The row whose prefix begins `name`, or null.
const DriverKind* KindForPrefix(const char* name);

}  // namespace qbx

#endif
