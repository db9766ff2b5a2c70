#ifndef QBXUSB_USB_SETTINGS_H
#define QBXUSB_USB_SETTINGS_H

// The environment settings libqbxusb.so reads, and their defaults.

namespace qbx::usb {

// ':'-separated device paths; when set (even empty) no discovery is done.
inline constexpr char kPortsVariable[] = "QBX_USB_PORTS";
// Root of the sysfs tree used for discovery and the latency attribute.
inline constexpr char kSysfsRootVariable[] = "QBX_USB_SYSFS_ROOT";
inline constexpr char kDefaultSysfsRoot[] = "/sys";
// Read and write time-out of FT_Read / FT_Write in milliseconds.
inline constexpr char kTimeoutVariable[] = "QBX_USB_READ_TIMEOUT_MS";
inline constexpr int kDefaultTimeoutMs = 1000;
inline constexpr int kMaxTimeoutMs = 60000;

// The FTDI USB vendor id as sysfs writes it in idVendor.
inline constexpr char kFtdiVendorId[] = "0403";

}  // namespace qbx::usb

#endif
