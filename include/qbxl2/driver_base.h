#ifndef QBXL2_DRIVER_BASE_H
#define QBXL2_DRIVER_BASE_H

#include "device_codes.h"
#include "requests.h"

struct QBXServiceState;

// Bottom class of every driver: the device name, the open device, synchronous
// device-control requests, one service thread waiting on up to 8 wait objects
// (slot 0 is the stop event), and time stamps.
//
// Threads: Create starts the service thread, which alone calls OnService and
// OnDeviceStop (and through OnService the dispatcher and the hooks). Destroy and
// the destructor stop it; called on the service thread itself (a hook that
// destroys its device) they do not wait, and the thread touches nothing of the
// object afterwards. Every concrete driver calls Destroy() first in its own
// destructor, so that no hook runs on a half-destroyed driver.
class QBX_API CCANWin32Device {
public:
    CCANWin32Device();
    virtual ~CCANWin32Device();

    virtual long ServiceThread();                       // slot 1: the service loop
    virtual long OnService(int index) = 0;              // slot 2
    virtual long OnServiceStart() = 0;                  // slot 3
    virtual long OnError(CErrRequest* request) = 0;     // slot 4
    virtual long OnDeviceStop(int) = 0;                 // slot 5
    // slot 6: -6 when not open, -7 when the request failed, else 0 and the
    // returned byte count through `returned` (when not null).
    virtual long IOCtl(unsigned long code, void* buffer, unsigned long length, unsigned long* returned);
    // slot 7: `us` is a device time in microseconds since construction, or
    // negative for "now" (from the tick; `microsecond` is then not touched).
    // Stamps are the local time of the event: the construction time to the
    // microsecond plus the time elapsed since, so device times and the tick
    // agree on one device and, sharing one tick-to-calendar mapping, across
    // all devices of the process.
    virtual long GetTimeStamp(CRequest* request, long us);

    // Opens "\\.\NAME" or "NAME": 0, -10 empty name or a path over 63
    // characters, -1 open failed (handle untouched), -5 null argument.
    static long DeviceOpen(char* name, QBXHandle* handle);
    static long DeviceClose(QBXHandle handle);           // always 0

    long Create();      // 0, -1, -2 already open, -8, -10, -16
    long Destroy();     // stops the thread, closes the device; 0

    // The latency budget in microseconds (0, the default: every wake is
    // served at once). Once frames arrive faster than one per budget, the
    // service thread waits up to the budget after a wake and takes everything
    // that came in one pass; at lower rates it serves each wake at once.
    // Without a call, the start of the service thread (Create) reads the
    // device's configuration value "latencyBudget" (a dword, microseconds). 0, or -16 above 100000 (the
    // budget is then unchanged). Any thread, at any time.
    long SetLatencyBudget(unsigned long microseconds);
    unsigned long GetLatencyBudget() const;

    int32_t ready;
    char deviceName[260];
    int32_t waitCount;
    QBXHandle waitHandles[8];
    int8_t waitObjectKind;          // QBX_WAIT_SEMAPHORES (1) or QBX_WAIT_EVENTS (2)
    QBXHandle deviceHandle;         // QBX_INVALID_DEVICE_HANDLE when closed
    QBXHandle serviceThread;
    uint32_t startTicks;            // millisecond tick at construction
    int64_t startTime;              // calendar time at construction, whole seconds
    int32_t startMicroseconds;      // ... and the microseconds into that second (0..999999)
    int32_t startTickFraction;      // microseconds into the startTicks millisecond (0..999)

    // Thread entry: -3 for a null object, else object->ServiceThread().
    static long ServiceThreadEntry(void* object);

protected:
    // Starts the service thread (ServiceThread through the thread entry) at
    // the raised priority into `serviceThread`: 0, or -8 when it cannot start.
    // For drivers whose Create opens their device another way.
    long StartServiceThread();
    // A stop was asked for: a service loop of a derived driver ends when set.
    bool StopRequested() const;
    // For a derived driver's own service loop, around each pass after a wake:
    // with a latency budget, waits out the rest of it when the wake came
    // sooner than one budget after the last pass (true when a stop came
    // meanwhile: the loop ends); then notes the end of the pass.
    bool WaitOutLatencyBudget();
    void LatencyPassEnded();

private:
    // Microseconds since construction, read from the tick (startTicks and
    // startTickFraction; the 32-bit millisecond difference wraps).
    int64_t ElapsedMicroseconds() const;

    // The service loop's wait with a budget: the index of the signalled
    // object (0 stop, negative a failed wait), after waiting out the rest of
    // the budget when frames come faster than one per budget (`*pacing`:
    // then the next wait looks once per budget instead of waking per frame).
    int WaitWithinBudget(int count, uint32_t budgetUs, bool* pacing);

    QBXServiceState* serviceState;  // shared with the running service thread
    uint32_t latencyBudgetUs;       // written by any thread, read by the service thread
    int32_t latencyBudgetByCall;    // 1 once SetLatencyBudget chose it: the configuration yields
    uint64_t lastPassEndUs;         // service thread only: the tick when its last pass ended
    CCANWin32Device(const CCANWin32Device&);
    CCANWin32Device& operator=(const CCANWin32Device&);
};

#endif
