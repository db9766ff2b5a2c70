#ifndef QBX_FACADE_DRIVER_KINDS_H
#define QBX_FACADE_DRIVER_KINDS_H

// The one table of driver kinds. A row says everything the library knows about
// one kind of device: the substring of a device name that chooses it, the
// facade's factory operation (which creates the driver and returns the
// device-type code), how the kind's present devices are enumerated, and the
// name prefix with the description text of GetDeviceTypeDesc. Rows stand in
// the order in which the factory searches names and the enumeration lists
// devices. Adding a kind is adding its row.

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>

#include <cstddef>

namespace qbx {

struct DriverKind {
    // Chooses this kind when found anywhere in a device name; null for a kind
    // that no name creates.
    const char* nameKey;
    long (CCANDevice::*create)();
    // Appends the devices present from the first free entry and returns how
    // many it wrote; null for a kind that lists nothing yet.
    char (*enumerate)(__devNameStringsWithDesc* list, int count);
    // Leaves the kind out of an enumeration with this flag (0: never).
    unsigned long skipFlag;
    // A device name beginning with `namePrefix` has the description `typeText`
    // (GetDeviceTypeDesc); null when the kind has none.
    const char* namePrefix;
    const char* typeText;
};

struct DriverKinds {
    static const DriverKind* begin();
    static const DriverKind* end();
};

// The row whose name key `name` contains (first in table order), or null.
const DriverKind* KindForName(const char* name);
// The row whose prefix begins `name`, or null.
const DriverKind* KindForPrefix(const char* name);

}  // namespace qbx

#endif
