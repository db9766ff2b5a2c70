#ifndef QBXL2_PCAN_DEVICE_H
#define QBXL2_PCAN_DEVICE_H

#include "chip_devices.h"

// PeliCAN (SJA1000) boards behind a kernel driver ("mpcan_" names). Everything
// travels in 32-byte records: commands and frames written one at a time, and
// the records the kernel driver queued (frames, errors, replies) read in
// batches of up to 20 on the service thread.
//
// Threads: received records are dispatched on the service thread; echoed frames
// (setup flag 0x2) and the replies handled in Setup and GetDeviceStatus on the
// caller's thread.
class QBX_API CPCANDevice : public CZelmorSJA1000CANDevice {
public:
    CPCANDevice(char* name, CCANDevice* parent);
    // For const names such as string literals (export.h, qbx::ConstName).
    template <typename Char>
    CPCANDevice(const Char* name, CCANDevice* parent, typename qbx::ConstName<Char>::Type = 0)
        : CPCANDevice(const_cast<char*>(name), parent) {}
    virtual ~CPCANDevice();

    virtual long OnService(int index);
    virtual long OnServiceStart();
    virtual long OnDeviceStop(int);
    virtual long Setup(unsigned long flags);
    virtual long Send(CCANRequest* request);
    virtual long Reset();
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);
    virtual long BusOff();
    virtual long TermOn();
    virtual long TermOff();
    virtual long GetDeviceStatus(__deviceStatus* status);
    virtual long OnStatus(CStatusRequest* request);
    virtual long OnControl(CCtrlRequest* request);
    virtual long OnAutoBaud(CAutoBaudRequest* request);
    virtual long SetDeviceBErrQuota(unsigned char quota);
    virtual long SetListenOnlyMode(unsigned char on);
    virtual long UpdateFilterRules(unsigned long flags);

    uint32_t setupValue;    // 1000, sent with the setup command

protected:
    using CCANWin32Device::IOCtl;
    // Opens the device and prepares the board (reset, version, event). On a
    // failure after the open it closes again (thread stopped, device closed),
    // so a later Setup can try anew; -2 leaves an open device as it is.
    virtual long Create();                                          // slot 36
    virtual long IOCtl(unsigned char* record, unsigned long length);  // slot 37
    long ConvertRequest(void* record, void* request);
    CRequest* CreateRequest(void* record);
    // The USB adapter (device type 7) shares this class; its branches ask here.
    bool IsUsbAdapter() const;
    long PrepareBoard();   // reset, version query, event registration
};

#endif
