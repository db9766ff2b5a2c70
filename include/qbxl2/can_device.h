#ifndef QBXL2_CAN_DEVICE_H
#define QBXL2_CAN_DEVICE_H

#include "records.h"
#include "requests.h"
#include "rule.h"

class CZelmorCANDevice;
namespace qbx { class CallGate; struct CallGateBlock; }

// The class an application uses: construct it with a device name, derive from
// it to override the hooks, and call its operations.
// Every operation forwards to the driver chosen from the name (the first kind
// whose key stands anywhere in the name; device_codes.h lists the keys in the
// order they are searched; text after a ':' is cut off into secondNameField
// and thirdNameField).
// Without a driver the operations answer -6, except SetDeviceBErrQuota (0),
// GetDefaultFilterMask (0), IsAutoDetectionRunning (250) and the lookups
// (null). A name that matches no driver leaves the facade without one.
//
// Threads: operations run on the caller's thread. Hooks run on driver threads
// (service thread, simulator threads) and on the caller's thread inside Send,
// Setup and GetDeviceStatus, possibly on two threads at once. A hook returns
// -14 to decline its request (it is destroyed after the hooks) or any other
// value to keep it (the application destroys it later). A hook may call
// StopDevice while the application's threads call the device (see there). A
// hook may destroy its own CCANDevice; a call running on another thread then
// ends on the stopped driver, and no hook is called after the destruction,
// but the application must make no further call on the destroyed object: an
// application that lets hooks destroy the facade makes its own calls on that
// device from hooks only, or stops calling before a hook may destroy it.
//
// A derived class must call StopDevice() in its own destructor: the driver's
// threads call the derived class's hooks, and would otherwise run while the
// derived part is already gone.
class QBX_API CCANDevice {
public:
    CCANDevice(char* name = 0);
    // For const names such as string literals: CCANDevice device("demo0");
    // (export.h, qbx::ConstName; the name is copied).
    template <typename Char>
    CCANDevice(const Char* name, typename qbx::ConstName<Char>::Type = 0)
        : CCANDevice(const_cast<char*>(name)) {}
    virtual ~CCANDevice();

    virtual long TermOn();
    virtual long TermOff();
    virtual long Reset();
    virtual long GetDeviceInfo(__deviceInfo* info);
    virtual long GetDeviceStatus(__deviceStatus* status);
    // The driver's capabilities; *caps is written only on 0 (-5 for a null caps).
    virtual long GetDeviceCaps(unsigned long* caps);
    virtual long SetFilterRule(unsigned long lower, unsigned long upper, char* name,
                               unsigned long action, unsigned long flags);
    virtual CRule* GetFirstFilterRule(unsigned long flags);
    virtual CRule* GetNextFilterRule(CRule* rule, unsigned long flags);
    virtual long SetDefaultFilterMask(unsigned char mask);
    virtual unsigned char GetDefaultFilterMask();
    virtual long AddAutoBaudItem(unsigned short bitRate, int tries, int tryParam);
    virtual long DeleteAutoBaudItems();
    virtual CQBXObject* GetAutoBaudHeadItem();
    virtual CQBXObject* GetAutoBaudNextItem(CQBXObject* item);
    virtual long RunActiveAutoDetection();
    virtual long RunPassiveAutoDetection();
    virtual long StopAutoDetection();
    virtual unsigned char IsAutoDetectionRunning();
    virtual long SetDeviceBErrQuota(unsigned char quota);
    virtual long OnControl(CCtrlRequest* request);
    virtual long OnAutoBaud(CAutoBaudRequest* request);
    virtual long OnMessage(CCANRequest* request);
    virtual long OnStatus(CStatusRequest* request);
    virtual long OnError(CErrRequest* request);

    char* GetDeviceName();
    long Setup(unsigned long flags);
    // After BusOn the building Send forms answer -23 until the device has
    // reported a status (a new driver counts the bus as unavailable). On boards
    // that answer status queries (PeliCAN, DPM, USB adapter) GetDeviceStatus
    // right after BusOn brings busUnavailable up to date at once; otherwise the
    // device's next status or error report does (the simulated device clears
    // it in BusOn itself). Check busUnavailable before the first Send.
    long BusOn(unsigned short bitRate, unsigned char isMacro);
    long BusOff();
    // The forms that build the frame answer -23 while the driver reports the
    // bus unavailable (see BusOn), and -5 for a null data with a positive len.
    // A declined or sent frame gives 0. Every form answers -16 for a frame no
    // CAN bus can carry (qbx::CheckFrame: standard id above 0x7FF, extended id
    // above 0x1FFFFFFF, len above 8 or negative, ext or rtr other than 0/1)
    // and sends nothing; a frame built here is then destroyed.
    long Send(long id, char len, unsigned char* data);
    long Send(long id, char ext, char rtr, char len, unsigned char* data);
    // `request` lives on the heap. Result 0: it now belongs to the library.
    // Any other result (-16 for an invalid frame included): it stays the
    // caller's. No bus-unavailable check.
    long Send(CCANRequest* request);
    // Data bytes follow as int values, ended by a value that is 0 or negative
    // (as a 16-bit number); at most 8 bytes are read, then the list ends. A
    // byte 0 is given as 256. End the list with a variable or -1: a literal 0
    // as the last argument selects a form above that takes a data pointer.
    long Send(long id, ...);
    long SetListenOnlyMode(unsigned char on);
    // The driver's latency budget in microseconds (see CCANWin32Device): 0
    // serves every wake at once; -16 above 100000, -6 without a driver.
    long SetLatencyBudget(unsigned long microseconds);
    // The budget in microseconds; 0 without a driver.
    unsigned long GetLatencyBudget();
    // Removes a listed rule with the bounds of `rule` (`rule` itself, when it is
    // listed, stays the caller's); the driver's normal result is -14, whether
    // or not one was listed.
    long DeleteFilterRule(CRule* rule, unsigned long flags);
    // Removes the first listed rule with these bounds; 0 whether or not one was listed.
    long DeleteFilterRule(unsigned long lower, unsigned long upper, unsigned long flags);

    // Destroys the driver and stops its threads; afterwards the facade answers
    // as one without a driver (-6). Call it first in the destructor of a
    // derived class. Safe to call more than once, and from a hook.
    // From a hook (on a driver thread, or on the caller's thread inside Send,
    // Setup or GetDeviceStatus) while application calls on this device run on
    // other threads, the driver is destroyed when the last of those calls
    // (and the one the hook runs inside, if any) has returned, on that call's
    // thread; until then its threads go on and hooks may still be called,
    // while every new call answers -6. With no such call it is destroyed at
    // once. Outside a hook it returns only when the driver is gone: it waits
    // for calls running on other threads.
    void StopDevice();

    // Appends "function not supported by the device" (-11) or
    // "Unknown error code N" to `text`, which must have room for it.
    static void AppendErrText(long code, char* text);
    // Clears `count` entries, fills them with the devices present and returns
    // how many it wrote; flag 0x2 leaves out the simulated devices.
    static char GetDeviceNames(__devNameStringsWithDesc* list, int count, unsigned long flags);

    // The facade's copy of the controller-status block, kept by the default
    // OnStatus on a driver thread (srBit0 255: no status decoded yet).
    uint8_t srBit4, srBit3, srBit2, srBit1, srBit0;
    uint8_t mrBit7, mrBit6, mrBit5, mrBit4, mrBit3, mrBit2, mrBit1, mrBit0;
    uint8_t rxerr;
    uint8_t txerr;
    uint8_t ecc;
    uint32_t quota;
    CVersionInfo* versionInfo;
    char deviceName[260];
    CZelmorCANDevice* driver;
    int32_t deviceType;
    char* secondNameField;
    char* thirdNameField;
    uint32_t defaultSetupFlags;

private:
    // The constructor creates the driver with the factory of the library's
    // table of driver kinds (one row per kind), which sets `driver`,
    // `deviceType` and, for some kinds, `defaultSetupFlags`.
    friend class qbx::CallGate;
    long SendBuilt(CZelmorCANDevice* device, CCANRequest* request);

    // The application calls running on this device and a stop that waits for
    // them (src/facade/call_gate.h); the block outlives the facade while calls
    // still run.
    qbx::CallGateBlock* callGate;

    CCANDevice(const CCANDevice&);
    CCANDevice& operator=(const CCANDevice&);
};

#endif
