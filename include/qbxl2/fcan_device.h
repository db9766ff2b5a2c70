#ifndef QBXL2_FCAN_DEVICE_H
#define QBXL2_FCAN_DEVICE_H

#include "chip_devices.h"

// FullCAN (Intel 82527) boards behind a kernel driver ("fcan" names). The
// driver only sends: Setup opens the device, and Send hands each frame to the
// kernel driver as one 16-byte send block (identifier, length and data; the
// block carries no extended or remote flag). No service thread runs, so
// nothing is received, reported or dispatched, and the bus is not under this
// driver's control: Reset, BusOn, BusOff, TermOn, TermOff and
// SetDeviceBErrQuota answer -9999. busUnavailable stays 1, so the facade's
// building Send operations answer -23; frames reach this driver through
// CCANDevice::Send(CCANRequest*).
//
// Send: -14 when the kernel driver took the block (the caller destroys the
// request), -5 null request, -16 a frame no CAN bus can carry (qbx::CheckFrame:
// a length above 8, an identifier too large for its format, ext or rtr other
// than 0 or 1; nothing is sent), -6 the device is not open, -7 the kernel
// driver refused the block. The request's
// ext and rtr flags are not sent, no counter changes and nothing is echoed,
// whatever the setup flags say.
//
// Threads: every operation runs on the caller's thread; no hook is called.
class QBX_API CFCANDevice : public CZelmor82527CANDevice {
public:
    CFCANDevice(char* name, CCANDevice* parent);
    // For const names such as string literals (export.h, qbx::ConstName).
    template <typename Char>
    CFCANDevice(const Char* name, CCANDevice* parent, typename qbx::ConstName<Char>::Type = 0)
        : CFCANDevice(const_cast<char*>(name), parent) {}
    virtual ~CFCANDevice();

    virtual long OnService(int index);                                  // 2
    virtual long OnServiceStart();                                      // 3
    virtual long OnDeviceStop(int);                                     // 5
    virtual long Setup(unsigned long flags);                            // 8
    virtual long Send(CCANRequest* request);                            // 9
    virtual long Reset();                                               // 10
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);  // 11
    virtual long BusOff();                                              // 12
    virtual long TermOn();                                              // 13
    virtual long TermOff();                                             // 14
    virtual long OnStatus(CStatusRequest* request);                     // 27
    virtual long OnControl(CCtrlRequest* request);                      // 28
    virtual long OnAutoBaud(CAutoBaudRequest* request);                 // 29
    virtual long SetDeviceBErrQuota(unsigned char quota);               // 33
    virtual long UpdateFilterRules(unsigned long flags);                // 35

    char extraText[64];      // empty; nothing in the library reads it
    int32_t extraNumber;     // -1; nothing in the library reads it
};

// The driver class of a remote device. It implements nothing: apart from the
// constructor, Setup (which stores its flags and answers -9999) and the static
// GetDeviceNames (which lists no device), every operation it overrides answers
// -9999 (not implemented) or -14 (not handled). The facade never creates one;
// the device listing calls GetDeviceNames.
class QBX_API CRemoteCANDevice : public CZelmorSJA1000CANDevice {
public:
    // `remoteNumber` is not kept.
    CRemoteCANDevice(char* name, int remoteNumber, CCANDevice* parent);
    template <typename Char>
    CRemoteCANDevice(const Char* name, int remoteNumber, CCANDevice* parent,
                     typename qbx::ConstName<Char>::Type = 0)
        : CRemoteCANDevice(const_cast<char*>(name), remoteNumber, parent) {}
    virtual ~CRemoteCANDevice();

    virtual long OnService(int index);                                  // 2
    virtual long OnServiceStart();                                      // 3
    virtual long OnDeviceStop(int);                                     // 5
    virtual long Setup(unsigned long flags);                            // 8
    virtual long Send(CCANRequest* request);                            // 9
    virtual long Reset();                                               // 10
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);  // 11
    virtual long BusOff();                                              // 12
    virtual long TermOn();                                              // 13
    virtual long TermOff();                                             // 14
    virtual long OnStatus(CStatusRequest* request);                     // 27
    virtual long OnControl(CCtrlRequest* request);                      // 28
    virtual long OnAutoBaud(CAutoBaudRequest* request);                 // 29
    virtual long SetDeviceBErrQuota(unsigned char quota);               // 33
    virtual long UpdateFilterRules(unsigned long flags);                // 35

    using CCANWin32Device::IOCtl;
    virtual long IOCtl(unsigned long code, void* buffer, unsigned long length);  // 36

    // Writes nothing and returns 0: there are no remote devices to list.
    static char GetDeviceNames(__devNameStringsWithDesc* names, int count);
};

#endif
