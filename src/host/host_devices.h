#ifndef QBX_HOST_HOST_DEVICES_H
#define QBX_HOST_HOST_DEVICES_H

// The boards' kernel-driver side that the library runs itself: device names
// that reach a Linux CAN interface get a board stand-in registered in the
// device namespace on demand (the first open of the name), so the drivers
// open them like any board.
//
// Board kinds: those whose row in the table of driver kinds names a host board
// (facade/driver_kinds.h), by the row's name prefix; a send-only kind's board
// sends at the rate the interface runs at, as its driver has no bus control.
// Names (prefix of the board kind, then):
//   <interface>   e.g. <prefix>can0, <prefix>vcan0: that CAN interface
//   <number>      <prefix>00, <prefix>01, ... (the names the enumeration probes,
//                 board and channel): the string value "interface" under
//                 HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<device name>
//                 names the interface; where none is configured, the n-th CAN
//                 interface in order of interface index (n = 16 x board + channel)
// A configured "interface" value holds for any name of the kind. The
// environment setting QBX_SOCKETCAN=off (or 0) switches the provider off. A name is
// registered only while its interface exists; once registered it stays (one
// stand-in per name, opened exclusively; two names on one interface are two
// sockets on it).

#include <string>

namespace qbx::host {

#if defined(QBX_HOST_DEVICES)
// Adds the provider to the device namespace (once; thread-safe). The library
// adds it as an attach handler (platform/attach.h) when it starts.
void InstallHostDevices();
// The interface `deviceName` maps to, "" for none (not a host device name,
// or no such interface).
std::string InterfaceForDeviceName(const std::string& deviceName);
#endif

}  // namespace qbx::host

#endif
