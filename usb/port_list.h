#ifndef QBXUSB_PORT_LIST_H
#define QBXUSB_PORT_LIST_H

// Which serial ports are the adapters, in adapter-number order.

#include <string>
#include <vector>

namespace qbx::usb {

// The sysfs root: QBX_USB_SYSFS_ROOT when set and not empty, else /sys.
std::string SysfsRoot();

// QBX_USB_PORTS when set, else DiscoverFtdiPorts(SysfsRoot()). Read anew on
// every call, so adapters plugged in later are found.
std::vector<std::string> AdapterPorts();

// "/dev/NAME" for every NAME under root/class/tty whose device link leads
// into a USB device with the FTDI vendor id, sorted by NaturalLess of NAME.
std::vector<std::string> DiscoverFtdiPorts(const std::string& root);

// Name order with digit runs compared as numbers: "ttyUSB2" < "ttyUSB10".
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace qbx::usb

#endif
