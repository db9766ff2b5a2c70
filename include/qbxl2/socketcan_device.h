#ifndef QBXL2_SOCKETCAN_DEVICE_H
#define QBXL2_SOCKETCAN_DEVICE_H

#include "chip_devices.h"

// A Linux CAN interface itself ("socketcan_" and the interface name, e.g.
// socketcan_can0 or socketcan_vcan0), on a raw CAN socket: no board in
// between. Linux only: elsewhere the class is not there and such names get no
// driver.
//
//   Setup        opens the socket; on an interface whose MTU is the CAN FD one
//                (72) with FD frames on (fdFrames 1), so FD requests pass the
//                frame check; setup flag 0x2 echoes each sent frame once the
//                kernel gives it back as sent (its own loopback), so an echo
//                means the frame left.
//   BusOn        uses the interface as it is where it runs at the asked rate
//                (and the asked listen-only mode); else sets rate and mode
//                and brings it up, which needs CAP_NET_ADMIN (without it
//                BusOn gives -7). vcan takes any rate. On an FD interface the
//                dword "dataBitRate" (bit/s) of the device's configuration key
//                (...\Qobusfrw\Devices\<device name>, read by Setup) asks
//                for the FD mode with that data-phase rate, by the same rule.
//   BusOff       leaves the bus: frames that arrive are not reported.
//   Reset        leaves the bus, forgets listen-only, quota and counters, and
//                restarts an interface the kernel holds bus-off (where permitted).
//   status       GetDeviceStatus reports the registers the error frames gave,
//                with the kernel's error counters and bus-off state read now.
//   errors       error frames become error reports as the board kinds'
//                (state changes, bus errors within the quota, overruns; the
//                kernel's drop counter as an overrun).
//   filters      the standard-identifier rules (as a PeliCAN board applies
//                them) become kernel filters where they fit; the driver checks
//                every frame as well. Extended frames always pass.
//   time stamps  the kernel's receive time of each frame.
//
// Threads: received frames, error reports and echoes are dispatched on the
// service thread, which wakes once per batch of frames; a status report on
// the caller's thread inside GetDeviceStatus, state reports inside BusOn,
// BusOff and Reset.
#if defined(__linux__)
struct QBXSocketCanState;

class QBX_API CSocketCanDevice : public CZelmorSJA1000CANDevice {
public:
    CSocketCanDevice(char* name, CCANDevice* parent);
    template <typename Char>
    CSocketCanDevice(const Char* name, CCANDevice* parent, typename qbx::ConstName<Char>::Type = 0)
        : CSocketCanDevice(const_cast<char*>(name), parent) {}
    virtual ~CSocketCanDevice();

    virtual long OnService(int index);
    virtual long OnServiceStart();
    virtual long OnDeviceStop(int);
    // 0; -10 for a name without an interface name; -1 when the interface or
    // CAN sockets are missing; -2 when already set up.
    virtual long Setup(unsigned long flags);
    virtual long Send(CCANRequest* request);
    virtual long Reset();
    // 0; -16 for a rate the bit-rate table lacks; -6 before Setup; -7 when the
    // interface may not be set to the rate (runs at another, is down) or is gone.
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);
    virtual long BusOff();
    virtual long TermOn();    // -11: the interface has no switchable termination
    virtual long TermOff();   // -11
    virtual long GetDeviceStatus(__deviceStatus* status);
    virtual long OnStatus(CStatusRequest* request);
    virtual long OnControl(CCtrlRequest* request);
    virtual long OnAutoBaud(CAutoBaudRequest* request);
    virtual long SetDeviceBErrQuota(unsigned char quota);
    virtual long SetListenOnlyMode(unsigned char on);
    virtual long UpdateFilterRules(unsigned long flags);

    // Appends "socketcan_" + the name of each CAN interface present, from the
    // first free entry; returns how many it wrote (the device enumeration).
    static char GetDeviceNames(__devNameStringsWithDesc* list, int count);

    // The interface's name ("" when the device name names none).
    const char* InterfaceName() const;
    // Why the last Setup or BusOn failed, with the command that mends it ("" when it did not).
    void GetProblem(char* text, unsigned long size) const;

private:
    long OpenSocket(unsigned long flags);
    void ApplyFilters();
    void StoreRegisters();
    void DropPendingEchoes();
    QBXSocketCanState* state;
};
#endif

#endif
