#ifndef QBXL2_FTDI_PCAN_DEVICE_H
#define QBXL2_FTDI_PCAN_DEVICE_H

#include "objects.h"
#include "pcan_device.h"

// Loads the FTDI D2XX library `fileName` ("qbxusb.dll" is libqbxusb.so; the
// environment setting QBX_LIBRARY_QBXUSB may name another file, such as the
// vendor's libftd2xx.so) and fills the process-wide table of its nine entry
// points: 0, -20 when the file cannot be loaded (the table is then empty),
// -21 when an entry point is missing (the table then holds those resolved so
// far). Every call loads again and refills the table; a library once loaded
// stays loaded. libqbxl2 calls it once when it is loaded.
QBX_API long LoadFTDILibrary(const char* fileName);

struct QBXFtdiLink;

// The PeliCAN USB adapter ("vikobox" names, device type 7, capability 0x1):
// the records of CPCANDevice travel as 30-byte frames over an FTDI serial
// link reached through the D2XX entry points. Only the transport (Create,
// IOCtl, the service thread), Reset and the status query are its own; every
// other operation is CPCANDevice's.
//
// Threads: commands are written on the caller's thread, one whole frame at a
// time; every reply, frame and error is read and dispatched on the service
// thread, which runs the hooks.
class QBX_API CFTDIPCANDevice : public CPCANDevice {
public:
    CFTDIPCANDevice(char* name, CCANDevice* parent);
    // Resets the adapter, stops the service thread and closes the adapter.
    virtual ~CFTDIPCANDevice();

    virtual long ServiceThread();
    // Thirty 0xFF bytes (the resync frame), then the reset command.
    virtual long Reset();
    // Asks for the status and waits up to 1000 ms for the reply: 0, -17 on
    // time-out (the last known status is copied then), -5, -6. The reply is
    // read by the service thread, so called from a hook (which runs on that
    // thread) it always ends with -17.
    virtual long GetDeviceStatus(__deviceStatus* status);
    virtual long OnStatus(CStatusRequest* request);

    // "vikobox0", "vikobox1", ... for the adapters the D2XX library counts,
    // from the first free entry; returns the number written.
    static char GetDeviceNames(__devNameStringsWithDesc* list, int count);

    CSynchObject statusSignal;   // released by OnStatus, waited on by GetDeviceStatus

protected:
    // Loads the D2XX library, opens the adapter the name numbers, resets it,
    // sets the latency timer and starts the service thread: 0, -2 (already
    // open), -20, -16, -1, -7, -8, or Reset's result.
    virtual long Create();
    // Writes the record's first 30 bytes: 0, or -6.
    virtual long IOCtl(unsigned char* record, unsigned long length);
    using CPCANDevice::IOCtl;

private:
    long CloseAdapter();
    bool ReadWaitingFrames();   // false when a hook destroyed the device

    QBXFtdiLink* link;   // the open adapter's state; null when closed
};

#endif
