#ifndef QBXL2_DEMO_DEVICE_H
#define QBXL2_DEMO_DEVICE_H

#include "zelmor_device.h"

struct QBXDemoThreads;
struct QBXDemoRun;

// One node of a simulated message list.
struct __can_request_list {
    uint32_t delay;                  // ms to wait after this node's frame
    __can_request_list* next;
    CCANRequest* request;            // template; every delivery dispatches a copy
};

// The simulated device ("demo" names): plays a "once" list after every BusOn and
// a "cyclic" list over and over, both read from the configuration store under
// HKEY_LOCAL_MACHINE\SOFTWARE\Zelmortec\Qobus\Qobusfrw\Devices\<name>\{once,cyclic},
// simulates bus errors within a quota, filters cyclic frames in software and
// echoes sent frames with setup flag 0x2. A message "len" above 256, the size
// of a request's data area, is clamped to 256. A second Setup while the
// device is set up returns -2 and changes nothing.
//
// Threads: a cyclic thread (from Setup) and a once thread (from each BusOn)
// dispatch frames; Send echoes on the caller's thread. Every sleep of both
// threads ends at once on a stop request. BusOn stops the previous once thread
// and waits for it, so none of its frames arrives after BusOn returns. A hook
// may call BusOn, BusOff or destroy the device; the thread it runs on then
// touches nothing of the device. BusOn, BusOff, Setup and destruction may run
// at the same time on the application's thread and in hooks on both
// simulator threads; during destruction BusOn changes nothing and Setup
// returns -6. Setup after BusOn is accepted: the running once thread plays
// what its BusOn handed it, the next BusOn plays the lists Setup read. SimulatorThreadOnce and SimulatorThreadCyclic
// are the thread bodies; called directly they run on the caller's thread and
// nothing can stop them (the cyclic one never returns). The cyclic thread reads
// cyclePeriod (atomically) after every cycle, so a new value takes effect with
// the next pause; onceDelay is taken by each BusOn.
class QBX_API CDemoDevice : public virtual CZelmorCANDevice {
public:
    CDemoDevice(char* name, CCANDevice* parent);
    CDemoDevice(char* name, char* text, int number, CCANDevice* parent);
    // For const names and texts such as string literals (export.h, qbx::ConstName).
    template <typename Char>
    CDemoDevice(const Char* name, CCANDevice* parent, typename qbx::ConstName<Char>::Type = 0)
        : CDemoDevice(const_cast<char*>(name), parent) {}
    template <typename Char>
    CDemoDevice(const Char* name, const char* text, int number, CCANDevice* parent,
                typename qbx::ConstName<Char>::Type = 0)
        : CDemoDevice(const_cast<char*>(name), const_cast<char*>(text), number, parent) {}
    virtual ~CDemoDevice();

    virtual long OnService(int);
    virtual long OnServiceStart();
    virtual long OnDeviceStop(int);
    virtual long Setup(unsigned long flags);
    virtual long Send(CCANRequest* request);
    virtual long Reset();
    virtual long BusOn(unsigned short bitRate, unsigned char isMacro);
    virtual long BusOff();
    virtual long TermOn();
    virtual long TermOff();
    virtual unsigned short GetBitRateMacro(unsigned short kbits);
    virtual unsigned short GetBitRate(unsigned short macro);
    virtual long OnStatus(CStatusRequest* request);
    virtual long OnControl(CCtrlRequest* request);
    virtual long OnAutoBaud(CAutoBaudRequest* request);
    virtual long SetDeviceBErrQuota(unsigned char quota);
    virtual long UpdateFilterRules(unsigned long flags);

    long SimulatorThreadOnce();
    long SimulatorThreadCyclic();
    static char GetDeviceNames(__devNameStringsWithDesc* list, int count);

    uint32_t onceDelay;
    uint32_t cyclePeriod;
    int8_t errorLimit;
    uint8_t txErrorCount;
    uint8_t busErrorQuota;
    char extraText[64];
    int32_t extraNumber;
    QBXHandle cyclicThread;
    QBXHandle onceThread;
    __can_request_list* onceList;
    __can_request_list* cyclicList;

private:
    __can_request_list* CreateRequestList(const char* keyFormat, char* listName);
    long FilteredOut(CCANRequest* request);

    // Each returns true to go on, false when the run was stopped or a hook
    // destroyed the device (then nothing of the device may be touched).
    bool Deliver(QBXDemoRun& run, CRequest* request);
    bool DeliverCopy(QBXDemoRun& run, const __can_request_list* node, bool applyFilter);
    bool PlayCyclicList(QBXDemoRun& run);
    bool SimulateErrors(QBXDemoRun& run);
    bool BusIsOff();
    void StopAllThreads();

    QBXDemoThreads* threads;         // stop events and flags shared with the simulator threads

    CDemoDevice(const CDemoDevice&);
    CDemoDevice& operator=(const CDemoDevice&);
};

#endif
