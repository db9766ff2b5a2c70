#ifndef QBX_DRIVERS_USB_USB_D2XX_LIBRARY_H
#define QBX_DRIVERS_USB_USB_D2XX_LIBRARY_H

// The process-wide table of the nine FTDI D2XX entry points, filled by
// LoadFTDILibrary (qbxl2/ftdi_pcan_device.h), and the calls through it.
//
// D2XX types (qbxusb/qbxusb_types.h): DWORD is a 32-bit unsigned integer, an
// FT_HANDLE a pointer that only the D2XX library interprets, and an FT_STATUS
// is only compared with FT_OK. Every entry is an atomic pointer, because any
// Create may refill the table while other adapters' threads call through it;
// a library once loaded is never unloaded, so a pointer read just before a
// refill still points to code. A call through an entry that is missing fails
// with FT_OTHER_ERROR.

#include <string>

#include "qbxusb/qbxusb_types.h"

namespace qbx::ftdi {

// The D2XX library file the driver loads.
constexpr char kLibraryFile[] = "qbxusb.dll";

bool HasListDevices();
FT_STATUS Open(int deviceNumber, FT_HANDLE* handle);
FT_STATUS Close(FT_HANDLE handle);
FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags);
FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned);
FT_STATUS Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus);
FT_STATUS SetEventNotification(FT_HANDLE handle, DWORD mask, void* event);
FT_STATUS SetLatencyTimer(FT_HANDLE handle, unsigned char latencyMs);

// The port entries the D2XX library left out of its adapters, one
// "path<TAB>reason" line each, as libqbxusb tells them (QbxUsbSkippedPorts);
// empty with a library that does not (the vendor's).
std::string SkippedPorts();

}  // namespace qbx::ftdi

#endif
