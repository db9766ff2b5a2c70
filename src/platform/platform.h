#ifndef QBX_PLATFORM_PLATFORM_H
#define QBX_PLATFORM_PLATFORM_H

// The operating-system operations the library uses. This is the only interface
// to the OS: nothing above src/platform includes OS headers, and nothing here
// uses OS types, so a Win32 implementation can stand beside the POSIX one.
//
// Handles are 32-bit values from one process-wide table (0 = none). On POSIX
// the table gives the values out, and a closed value is not reused until the
// 32-bit space has wrapped; on Windows the values are the Win32 handles, and a
// closed one is held back for the next 256 closes (win32/system_handles.h).
// Either way a stale handle fails cleanly instead of reaching a new object.
//
// No name here is a macro of <windows.h> (CreateEvent, LoadLibrary, ... are),
// so the Win32 implementation can include it beside this header.

#include <cstdint>
#include <qbxl2/export.h>

namespace qbx::os {

using Handle = QBXHandle;
constexpr Handle kNoHandle = QBX_NO_HANDLE;
constexpr Handle kInvalidDevice = QBX_INVALID_DEVICE_HANDLE;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kMaxWaitObjects = 8;

// Results of the waits besides a signalled index.
constexpr int kWaitTimeout = -1;
constexpr int kWaitFailed = -2;

// ---- wait objects -----------------------------------------------------------
Handle MakeEvent();                                          // auto-reset, not signalled; 0 on failure
Handle MakeSemaphore(long initialCount, long maximumCount);   // 0 on failure or bad counts
bool SetEvent(Handle event);
// Adds `count` (> 0); fails and changes nothing when the maximum would be passed.
bool ReleaseSemaphore(Handle semaphore, long count);
// Event: set it. Semaphore: release one. False for anything else.
bool SignalWaitObject(Handle handle);
// Waits for one object: 0 when obtained (its signal consumed), kWaitTimeout, kWaitFailed.
int WaitOne(Handle handle, uint32_t timeoutMs);
// Waits for any of `count` (1..8) objects. Returns the lowest signalled index,
// consuming exactly that one signal; kWaitTimeout or kWaitFailed otherwise.
int WaitAny(const Handle* handles, int count, uint32_t timeoutMs);
// Readiness sources exist only where the library has descriptors to watch
// (CAN sockets, POSIX): the Win32 layer has none, so there the call is not
// declared at all and code that needs it (src/host) fails to compile instead
// of getting a call that can never succeed.
#if !defined(_WIN32)
#define QBX_OS_READINESS_SOURCES 1
// Attaches a readiness source (a CAN socket's handle; kNoHandle detaches) to
// an event or semaphore: while attached, the object also counts as signalled
// whenever the source has data to read, without consuming anything, and a
// thread blocked on it wakes when data arrives. False for unknown handles.
bool AttachReadiness(Handle waitObject, Handle source);
#endif
// Waits up to `ms` unless `stopEvent` is signalled first: true when stopped
// (the stop signal is consumed), false when the time ran out.
bool SleepUnlessStopped(Handle stopEvent, uint32_t ms);
void Sleep(uint32_t ms);
// Closes any handle (event, semaphore, thread, device). Closing a thread handle
// of a thread that was not joined detaches it. False for an unknown handle.
bool CloseHandle(Handle handle);

// ---- threads ----------------------------------------------------------------
using ThreadProc = long (*)(void* argument);
Handle StartThread(ThreadProc procedure, void* argument);   // 0 on failure
void RaiseThreadPriority(Handle thread);                     // best effort
// Waits for the thread to end. False when it is the calling thread or unknown.
bool JoinThread(Handle thread);
bool IsCurrentThread(Handle thread);

// ---- per-thread values ------------------------------------------------------
// Slots that hold one pointer per thread. When a thread ends, the slot's
// cleanup runs on that thread for each of its values that is not null; from
// then on the thread's slots read null and refuse new values. This takes the
// place of thread_local objects with destructors, which mingw-w64 runs after
// it has freed the thread's storage of thread_local variables.
constexpr int kMaxThreadSlots = 8;
constexpr int kNoThreadSlot = -1;
using ThreadValueCleanup = void (*)(void* value);
// A new slot with its cleanup (may be null); kNoThreadSlot when all are taken.
int MakeThreadSlot(ThreadValueCleanup cleanup);
// The calling thread's value in `slot`; null when none is set, the slot is
// unknown or the thread is ending.
void* ThreadValue(int slot);
// False when the slot is unknown, the thread is ending, or out of memory.
bool SetThreadValue(int slot, void* value);

// ---- time -------------------------------------------------------------------
uint32_t TickCount();                 // milliseconds, wrapping 32-bit
uint64_t TickMicroseconds();          // the same tick in microseconds, not wrapping
int64_t CalendarTime();               // seconds since the epoch
// The calendar time in microseconds since the epoch at a reading of
// TickMicroseconds(). One mapping serves the whole process (taken at the first
// call), so stamps of one instant agree on every device; a later step of the
// system clock shows in CalendarTime() but not here.
int64_t CalendarMicrosecondsAt(uint64_t tickUs);
// Test hook: replaces the tick and the calendar clock (null: the system's) and
// forgets the process's mapping, so tests control every time stamp.
class ClockSource {
public:
    virtual ~ClockSource() = default;
    virtual uint64_t TickMicroseconds() = 0;
    virtual int64_t CalendarMicroseconds() = 0;   // since the epoch
};
void SetClockSourceForTesting(ClockSource* source);
struct LocalTime {
    int year;    // four digits
    int month;   // 1..12
    int day;     // 1..31
    int hour;
    int minute;
    int second;
};
bool ToLocalTime(int64_t calendarTime, LocalTime* out);   // thread-safe

// ---- devices ----------------------------------------------------------------
// Opens "\\.\NAME" (or "NAME") exclusively: the stand-in registered under NAME
// in the device namespace, else (Windows) the system's device \\.\NAME.
// Returns kInvalidDevice when there is no such device, it is already open, or
// the open is refused.
Handle OpenDevice(const char* path);
// Providers register stand-ins on demand: when a name has no stand-in, an
// open asks each provider in turn, and one that registered a stand-in for the
// name (QBXRegisterDevice) returns true; one that returns true without
// registering the name makes the open fail. Adds a provider once, after the
// others or, with `first`, before them (false when the table is full). A
// provider must not open devices.
using DeviceProvider = bool (*)(const char* name);
bool AddDeviceProvider(DeviceProvider provider, bool first = false);
// One synchronous device-control request; false on failure.
bool DeviceControl(Handle device, uint32_t code, void* buffer, uint32_t length, uint32_t* returned);
// Tells the device behind an open handle the TickMicroseconds() reading from
// which the device times it reports count; false when it keeps no device time.
bool SetDeviceTimeBase(Handle device, uint64_t tickUs);

// ---- shared libraries -------------------------------------------------------
// Loads a library by file name; on POSIX "name.dll" maps to "libname.so". The
// environment variable QBX_LIBRARY_<NAME> (upper case, without extension) may
// name another file. Null on failure.
void* OpenLibrary(const char* fileName);
void* GetSymbol(void* library, const char* symbol);
void CloseLibrary(void* library);

// ---- handles of other libraries ---------------------------------------------
// A table handle that stands for a pointer another library handed out (an
// FTDI handle, say), so that it fits a 32-bit handle field. Closing it only
// forgets the pointer. 0 on failure.
Handle AddForeignHandle(void* pointer);
void* ForeignPointer(Handle handle);   // null for a closed or other handle

// ---- FTDI D2XX notification events ------------------------------------------
// The event that an FTDI D2XX library of this system signals when bytes arrive
// (on Linux the D2XX EVENT_HANDLE: a pthread condition, its mutex and an int,
// signalled by locking the mutex, signalling the condition and unlocking).
// Every signal sets the auto-reset platform event of D2xxEventHandle, so a
// thread can wait for it together with its stop event (WaitAny).
struct D2xxEvent;
D2xxEvent* OpenD2xxEvent();                  // null on failure
void* D2xxEventAddress(D2xxEvent* event);    // the argument of FT_SetEventNotification
Handle D2xxEventHandle(D2xxEvent* event);
// Ends the bridge and frees the event; the D2XX library must no longer signal
// it (the port is closed, or its notifications were switched off).
void CloseD2xxEvent(D2xxEvent* event);

}  // namespace qbx::os

#endif
