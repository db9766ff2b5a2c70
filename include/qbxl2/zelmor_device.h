#ifndef QBXL2_ZELMOR_DEVICE_H
#define QBXL2_ZELMOR_DEVICE_H

#include "driver_base.h"
#include "frame_check.h"
#include "records.h"
#include "rule.h"

class CCANDevice;

// The common driver layer: shared state, the 36-slot table every driver fills,
// and the dispatcher through which every request reaches the application.
//
// Ownership: a driver creates a request on the heap and hands it to
// DispatchRequest. A hook that returns -14 declines it; any other result keeps
// it (the hook destroys it later). The dispatcher destroys what nobody keeps.
//
// Threads: DispatchRequest runs on the calling thread (service thread, a
// driver's own thread, or the application's thread inside Send, Setup and
// GetDeviceStatus). Counters and the controller-status block are written by
// those threads; the library accesses them atomically. Rule and autobaud lists
// are changed on the application's thread.
class QBX_API CZelmorCANDevice : public CCANWin32Device {
public:
    CZelmorCANDevice(char* name, void* parent);
    template <typename Char>
    CZelmorCANDevice(const Char* name, void* parent, typename qbx::ConstName<Char>::Type = 0)
        : CZelmorCANDevice(const_cast<char*>(name), parent) {}
    virtual ~CZelmorCANDevice();

    virtual long OnError(CErrRequest* request);                                   // 4
    virtual long Setup(unsigned long flags) = 0;                                  // 8
    // Slot 9. Every driver's Send calls qbx::CheckFrame(*request) first (after
    // refusing a null request with -5): a frame no CAN bus can carry gives -16
    // and is neither sent, counted nor echoed; the request stays the caller's.
    // Then -14: sent, not kept; 0: the driver took the request over.
    virtual long Send(CCANRequest* request) = 0;
    virtual long Reset() = 0;                                                     // 10
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro) = 0;        // 11
    virtual long BusOff() = 0;                                                    // 12
    virtual long TermOn() = 0;                                                    // 13
    virtual long TermOff() = 0;                                                   // 14
    virtual unsigned short GetBitRateMacro(unsigned short kbits) = 0;             // 15
    virtual unsigned short GetBitRate(unsigned short macro) = 0;                  // 16
    virtual long GetDeviceInfo(__deviceInfo* info);                               // 17
    virtual long GetDeviceStatus(__deviceStatus* status);                         // 18
    virtual long AddAutoBaudItem(unsigned short bitRate, int tries, int tryParam,
                                 unsigned char isMacro);                          // 19
    virtual long DeleteAutoBaudItems();                                           // 20
    virtual CQBXObject* GetAutoBaudHeadItem();                                    // 21
    virtual CQBXObject* GetAutoBaudNextItem(CQBXObject* item);                    // 22
    virtual long RunActiveAutoDetection();                                        // 23
    virtual long RunPassiveAutoDetection();                                       // 24
    virtual long StopAutoDetection();                                             // 25
    virtual long OnMessage(CCANRequest* request);                                 // 26
    virtual long OnStatus(CStatusRequest* request) = 0;                           // 27
    virtual long OnControl(CCtrlRequest* request) = 0;                            // 28
    virtual long OnAutoBaud(CAutoBaudRequest* request) = 0;                       // 29
    virtual long SetFilterRule(unsigned long lower, unsigned long upper, char* name,
                               unsigned long action, unsigned long flags);        // 30
    virtual CRule* GetFirstFilterRule(unsigned long flags);                       // 31
    virtual CRule* GetNextFilterRule(CRule* rule, unsigned long flags);           // 32
    virtual long SetDeviceBErrQuota(unsigned char quota) = 0;                     // 33
    virtual long SetListenOnlyMode(unsigned char on);                             // 34
    virtual long UpdateFilterRules(unsigned long flags) = 0;                      // 35

    long DispatchRequest(CRequest* request);
    // Removes `rule` itself when it is listed in the selected list (the caller
    // then owns it), else the first listed rule with the bounds of `rule`, which
    // is destroyed; -14 whether or not one matched, -5 for a null rule.
    long DeleteFilterRule(CRule* rule, unsigned long flags);
    long SetDefaultFilterMask(unsigned char mask);
    unsigned char GetDefaultFilterMask();
    static long GetDeviceTypeDesc(const char* name, char* description);
    static char GetDeviceNames(const char* prefix, __devNameStringsWithDesc* list, int count);

    CQBXObjectList autoBaudItems;        // owns its CAutoBaudItem objects
    CCANRequest autoBaudMessage;
    uint8_t autoDetectionRunning;
    CCANDevice* parent;
    __deviceStatus status;
    uint16_t deviceType;
    uint8_t srBit4, srBit3, srBit2, srBit1, srBit0;
    uint8_t mrBit7, mrBit6, mrBit5, mrBit4, mrBit3, mrBit2, mrBit1, mrBit0;
    uint8_t rxerr;
    uint8_t txerr;
    uint8_t ecc;
    uint32_t quota;
    __deviceInfo info;
    uint32_t setupFlags;
    CRuleList filterRules[2];            // [0] standard, [1] extended; owns its rules
    QBXHandle firmwareEvent;
    // 1 when the device carries CAN FD frames (its driver sets it once it
    // knows, for example from the interface's MTU); 0 for every board kind,
    // whose Send then refuses FD frames with -16.
    uint8_t fdFrames;
};

#endif
