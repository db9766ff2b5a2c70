#ifndef QBXL2_DEVICE_NAMESPACE_H
#define QBXL2_DEVICE_NAMESPACE_H

// The device namespace: stand-ins for kernel-mode drivers register here under a
// device name, and the drivers reach them through the driver base's DeviceOpen
// ("\\.\NAME" or "NAME") and IOCtl. Emulated boards, tests and applications use
// this header; the library never knows what stands behind a name.

#include "export.h"

class QBX_API QBXDeviceStandIn {
public:
    virtual ~QBXDeviceStandIn();
    // A driver opened the device (opens are exclusive: a second open of an open
    // name fails without reaching the stand-in). Return false to refuse it.
    virtual bool OnOpen();
    // The driver closed its handle.
    virtual void OnClose();
    // Right after a successful open: the reading of QBXDeviceClockMicroseconds()
    // at which the opening driver was constructed. Device times that the
    // stand-in reports (microseconds since that construction) count from it.
    // Stand-ins that report no device time ignore it (the default).
    virtual void OnTimeBase(uint64_t clockUs);
    // One synchronous device-control request: `buffer` holds `length` bytes of
    // input and receives the output; set *returned to the output byte count.
    // Return false when the request fails. Runs on the caller's thread; calls
    // for one handle may come from two threads (the service thread and the
    // application's).
    virtual bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) = 0;
    // A line of text about the device (QBX_DEVICE_TEXT_*) into `text` (`size`
    // bytes, always terminated); false when the stand-in has none.
    virtual bool DescribeDevice(int what, char* text, uint32_t size);
};

// What DescribeDevice and QBXDescribeDevice tell.
#define QBX_DEVICE_TEXT_WHAT 0      /* what stands behind the name, e.g. "SocketCAN vcan0" */
#define QBX_DEVICE_TEXT_PROBLEM 1   /* why the last failed request failed, with a remedy */

// Registers `device` under `name` (without "\\.\"; compared exactly). The
// caller keeps ownership and must unregister before destroying it. Returns 0,
// -5 for a null argument, -10 for an empty name, -2 when the name is taken.
QBX_API long QBXRegisterDevice(const char* name, QBXDeviceStandIn* device);
// Removes the name. Waits until no call into the stand-in is running; handles
// still open fail every later request. Returns 0, or -13 when not registered.
QBX_API long QBXUnregisterDevice(const char* name);
// Signals a wait object whose handle a driver passed to a stand-in: sets an
// event, or releases a semaphore by one. Returns false for a handle that is
// closed, unknown or not a wait object (or a semaphore at its maximum).
QBX_API bool QBXSignalWaitObject(QBXHandle handle);
// The library's tick in microseconds: the clock in which device times count.
QBX_API uint64_t QBXDeviceClockMicroseconds();
// A line of text about the device `name` ("\\.\" optional) from its stand-in,
// registering it on demand like an open does (Linux CAN interfaces). Returns
// 0, -5 for a null argument or size 0, -10 for an empty or unknown name, -14
// when the stand-in has no such text (`text` is then "").
QBX_API long QBXDescribeDevice(const char* name, int what, char* text, uint32_t size);

#endif
