#ifndef QBXUSB_PORT_LIST_H
#define QBXUSB_PORT_LIST_H

// Which serial ports are the adapters, in adapter-number order.

#include <string>
#include <vector>

namespace qbx::usb {

// The sysfs root: QBX_USB_SYSFS_ROOT when set and not empty, else /sys.
std::string SysfsRoot();

// A QBX_USB_PORTS entry left out of the adapters, with the reason.
struct SkippedPort {
    std::string path;
    std::string reason;   // "missing", "a regular file", "not a terminal", ...
};

// The entries of QBX_USB_PORTS that FT_Open would take (UnusableReason
// empty), else DiscoverFtdiPorts(SysfsRoot()). Read anew on every call, so
// adapters plugged in later are found; the skipped entries go to `skipped`.
std::vector<std::string> AdapterPorts(std::vector<SkippedPort>* skipped = nullptr);

// Why `path` cannot be an adapter's port, or "" when it can: a terminal
// (character device) that opens. One that another opener holds exclusively
// (EBUSY) counts as a port in use, so adapter numbers do not move while an
// adapter is open.
std::string UnusableReason(const std::string& path);

// "/dev/NAME" for every NAME under root/class/tty whose device link leads
// into a USB device with the FTDI vendor id, sorted by NaturalLess of NAME.
std::vector<std::string> DiscoverFtdiPorts(const std::string& root);

// Name order with digit runs compared as numbers: "ttyUSB2" < "ttyUSB10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace qbx::usb

#endif
