// The operating-system driver base: device open and control, the service
// thread over the wait-object table, and time stamps.
#include <qbxl2/driver_base.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <new>
#include <thread>

#include "core/atomic_fields.h"
#include "core/device_config.h"
#include "core/latency_budget.h"
#include "core/life_guard.h"
#include "platform/platform.h"
#include "platform/registry.h"

namespace os = qbx::os;

// What the service thread needs beyond the object, kept on the heap so that it
// outlives an object that a hook destroyed on the service thread. The object
// frees it after joining the thread; when the object detached the thread (it
// was stopped from the service thread itself), the thread frees it.
struct QBXServiceState {
    explicit QBXServiceState(CCANWin32Device* owner) : object(owner) {}
    CCANWin32Device* object;
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> detached{false};
};

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";            // the four characters \\.\ .
constexpr size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;
constexpr size_t kMaxDevicePath = 63;
constexpr size_t kDeviceNameSize = 260;
constexpr long kSemaphoreMaximum = 1000;
constexpr uint32_t kFailedWaitPauseMs = 10;
constexpr int64_t kMicrosecondsPerMillisecond = 1000;
constexpr int64_t kMillisecondsPerSecond = 1000;
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr char kDeviceKeyFormat[] = "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\%s";
constexpr char kLatencyBudgetValue[] = "latencyBudget";
// Wait objects served after a budget's wait before the loop waits again.
constexpr int kMaxServedPerPass = 64;

long ServiceThreadMain(void* argument) {
    QBXServiceState* state = static_cast<QBXServiceState*>(argument);
    const long result = CCANWin32Device::ServiceThreadEntry(state->object);
    // Only this thread sets `detached`, so reading it here is race-free.
    if (state->detached.load(std::memory_order_acquire)) delete state;
    return result;
}

// "\\.\" + name, or the name itself when it carries the prefix; false when the
// path would be longer than 63 characters.
bool BuildDevicePath(const char* name, char (&path)[kMaxDevicePath + 1]) {
    const bool prefixed = std::strncmp(name, kDevicePrefix, kDevicePrefixLength) == 0;
    const size_t nameLength = strnlen(name, kDeviceNameSize);
    const size_t pathLength = nameLength + (prefixed ? 0 : kDevicePrefixLength);
    if (pathLength > kMaxDevicePath) return false;
    size_t at = 0;
    if (!prefixed) {
        std::memcpy(path, kDevicePrefix, kDevicePrefixLength);
        at = kDevicePrefixLength;
    }
    std::memcpy(path + at, name, nameLength);
    path[pathLength] = '\0';
    return true;
}

// Ends the service thread. From another thread: signal the stop event, join,
// free the state. The service thread itself (a hook stopping its own device)
// cannot wait for itself: it is told to stop when the hook returns, and either
// kept, so that a later Destroy on another thread joins it, or, when the object
// goes away (`detachSelf`), detached with the state handed to it.
void StopServiceThread(QBXHandle& thread, QBXServiceState*& state, QBXHandle stopEvent, bool detachSelf) {
    if (thread == QBX_NO_HANDLE) return;
    if (state) state->stopRequested.store(true, std::memory_order_release);
    if (os::IsCurrentThread(thread)) {
        if (!detachSelf) return;
        if (state) state->detached.store(true, std::memory_order_release);
    } else {
        os::SetEvent(stopEvent);
        if (os::JoinThread(thread)) delete state;
        os::WaitOne(stopEvent, 0);   // drop a stop signal the loop did not consume
    }
    os::CloseHandle(thread);
    thread = QBX_NO_HANDLE;
    state = nullptr;
}

// Slots 1 to waitCount - 1: semaphores (kind 1) or events (kind 2). Stops at
// the first failure; the objects made so far stay in the table.
long MakeWaitObjects(CCANWin32Device& device) {
    for (int slot = 1; slot < device.waitCount; ++slot) {
        QBXHandle& handle = device.waitHandles[slot];
        if (handle != QBX_NO_HANDLE) os::CloseHandle(handle);
        handle = QBX_NO_HANDLE;
        if (device.waitObjectKind == QBX_WAIT_SEMAPHORES) {
            handle = os::MakeSemaphore(0, kSemaphoreMaximum);
        } else if (device.waitObjectKind == QBX_WAIT_EVENTS) {
            handle = os::MakeEvent();
        } else {
            return QBX_E_INVALID_VALUE;
        }
        if (handle == QBX_NO_HANDLE) return QBX_E_WAIT_OBJECT;
    }
    return QBX_OK;
}

// The device's configured budget in microseconds; false when none is
// configured or the value is out of range.
bool ConfiguredLatencyBudget(const char* deviceName, uint32_t* budgetUs) {
    uint32_t value = 0;
    if (!qbx::ReadDeviceDword(deviceName, kLatencyBudgetValue, &value) || value > qbx::kMaxLatencyBudgetUs) {
        return false;
    }
    *budgetUs = value;
    return true;
}

// Waits `us` microseconds unless `stopEvent` is signalled first: true when
// stopped (the stop signal is then consumed, as the loop's own wait does).
bool WaitUnlessStopped(QBXHandle stopEvent, uint32_t us) {
    const uint32_t wholeMs = us / uint32_t(kMicrosecondsPerMillisecond);
    if (wholeMs > 0 && os::WaitOne(stopEvent, wholeMs) == 0) return true;
    const uint32_t restUs = us % uint32_t(kMicrosecondsPerMillisecond);
    if (restUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(restUs));
    return os::WaitOne(stopEvent, 0) == 0;
}

}  // namespace

bool qbx::ReadDeviceDword(const char* deviceName, const char* valueName, uint32_t* out) {
    if (!deviceName || !valueName || !out) return false;
    char path[400];
    const int written = std::snprintf(path, sizeof path, kDeviceKeyFormat, deviceName);
    if (written <= 0 || size_t(written) >= sizeof path) return false;
    os::RegKey key = 0;
    if (os::OpenRegistryKey(os::kHKeyLocalMachine, path, &key) != 0) return false;
    const bool found = os::QueryRegistryDword(key, valueName, out);
    os::CloseRegistryKey(key);
    return found;
}

CCANWin32Device::CCANWin32Device()
    : ready(1),
      waitCount(0),
      waitObjectKind(QBX_WAIT_SEMAPHORES),
      deviceHandle(QBX_INVALID_DEVICE_HANDLE),
      serviceThread(QBX_NO_HANDLE),
      startTicks(0),
      startTime(0),
      startMicroseconds(0),
      startTickFraction(0),
      serviceState(nullptr),
      latencyBudgetUs(0),
      latencyBudgetByCall(0),
      lastPassEndUs(qbx::kNoPassYet) {
    const uint64_t tickUs = os::TickMicroseconds();
    startTicks = static_cast<uint32_t>(tickUs / kMicrosecondsPerMillisecond);
    startTickFraction = static_cast<int32_t>(tickUs % kMicrosecondsPerMillisecond);
    const int64_t calendarUs = os::CalendarMicrosecondsAt(tickUs);
    int64_t seconds = calendarUs / kMicrosecondsPerSecond;
    if (calendarUs % kMicrosecondsPerSecond < 0) --seconds;   // before the epoch: floor
    startTime = seconds;
    startMicroseconds = static_cast<int32_t>(calendarUs - seconds * kMicrosecondsPerSecond);
    deviceName[0] = '\0';
    for (QBXHandle& handle : waitHandles) handle = QBX_NO_HANDLE;
    waitHandles[0] = os::MakeEvent();
    if (waitHandles[0] == QBX_NO_HANDLE) ready = 0;
}

CCANWin32Device::~CCANWin32Device() {
    qbx::LifeGuard::MarkGone(this);
    StopServiceThread(serviceThread, serviceState, waitHandles[0], true);
    Destroy();
    if (waitHandles[0] != QBX_NO_HANDLE) os::CloseHandle(waitHandles[0]);
    waitHandles[0] = QBX_NO_HANDLE;
}

long CCANWin32Device::DeviceOpen(char* name, QBXHandle* handle) {
    if (!name || !handle) return QBX_E_NULL_POINTER;
    if (name[0] == '\0') return QBX_E_EMPTY_NAME;
    char path[kMaxDevicePath + 1];
    if (!BuildDevicePath(name, path)) return QBX_E_EMPTY_NAME;
    const QBXHandle opened = os::OpenDevice(path);
    if (opened == os::kInvalidDevice || opened == os::kNoHandle) return QBX_E_OPEN_FAILED;
    *handle = opened;
    return QBX_OK;
}

long CCANWin32Device::DeviceClose(QBXHandle handle) {
    if (handle != os::kInvalidDevice && handle != os::kNoHandle) os::CloseHandle(handle);
    return QBX_OK;
}

long CCANWin32Device::IOCtl(unsigned long code, void* buffer, unsigned long length,
                            unsigned long* returned) {
    if (deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    if (!buffer && length > 0) return QBX_E_NULL_POINTER;
    if (code > UINT32_MAX || length > UINT32_MAX) return QBX_E_IOCTL_FAILED;
    uint32_t count = 0;
    if (!os::DeviceControl(deviceHandle, static_cast<uint32_t>(code), buffer,
                           static_cast<uint32_t>(length), &count)) {
        return QBX_E_IOCTL_FAILED;
    }
    if (returned) *returned = count;
    return QBX_OK;
}

long CCANWin32Device::Create() {
    if (deviceHandle != os::kInvalidDevice) return QBX_E_ALREADY_OPEN;
    // A thread stopped from inside itself and not yet joined: it ends (and
    // runs OnDeviceStop) before the device and wait objects are made anew.
    StopServiceThread(serviceThread, serviceState, waitHandles[0], true);
    const long opened = DeviceOpen(deviceName, &deviceHandle);
    if (opened != QBX_OK) return opened;
    // Device times count from this object's construction: tell the device.
    os::SetDeviceTimeBase(deviceHandle, os::TickMicroseconds() - static_cast<uint64_t>(ElapsedMicroseconds()));
    if (waitCount <= 0) return QBX_OK;
    if (waitCount > os::kMaxWaitObjects) return QBX_E_INVALID_VALUE;
    if (waitHandles[0] == QBX_NO_HANDLE) return QBX_E_WAIT_OBJECT;   // no stop event
    const long made = MakeWaitObjects(*this);
    if (made != QBX_OK) return made;
    const long started = StartServiceThread();
    if (started != QBX_OK) Destroy();
    return started;
}

long CCANWin32Device::StartServiceThread() {
    uint32_t configuredUs = 0;
    if (!qbx::LoadField(latencyBudgetByCall) && ConfiguredLatencyBudget(deviceName, &configuredUs)) {
        qbx::StoreField(latencyBudgetUs, configuredUs);
    }
    // A thread stopped from inside itself and not yet joined ends first.
    StopServiceThread(serviceThread, serviceState, waitHandles[0], true);
    QBXServiceState* state = new (std::nothrow) QBXServiceState(this);
    if (state) {
        serviceState = state;
        serviceThread = os::StartThread(ServiceThreadMain, state);
    }
    if (serviceThread == QBX_NO_HANDLE) {
        serviceState = nullptr;
        delete state;
        return QBX_E_WAIT_OBJECT;
    }
    os::RaiseThreadPriority(serviceThread);
    return QBX_OK;
}

bool CCANWin32Device::StopRequested() const {
    return serviceState && serviceState->stopRequested.load(std::memory_order_acquire);
}

long CCANWin32Device::Destroy() {
    StopServiceThread(serviceThread, serviceState, waitHandles[0], false);
    for (int slot = 1; slot < os::kMaxWaitObjects; ++slot) {
        if (waitHandles[slot] != QBX_NO_HANDLE) os::CloseHandle(waitHandles[slot]);
        waitHandles[slot] = QBX_NO_HANDLE;
    }
    DeviceClose(deviceHandle);
    deviceHandle = os::kInvalidDevice;
    return QBX_OK;
}

long CCANWin32Device::ServiceThreadEntry(void* object) {
    if (!object) return QBX_E_NO_OBJECT;
    return static_cast<CCANWin32Device*>(object)->ServiceThread();
}

long CCANWin32Device::ServiceThread() {
    qbx::LifeGuard guard(this);
    QBXServiceState* const state = serviceState;
    const int count = waitCount < 1 ? 1 : (waitCount > os::kMaxWaitObjects ? os::kMaxWaitObjects : waitCount);
    bool pacing = false;   // frames come faster than one per budget
    for (;;) {
        if (state && state->stopRequested.load(std::memory_order_acquire)) break;
        const uint32_t budgetUs = qbx::LoadField(latencyBudgetUs);
        const int index = budgetUs == 0 ? os::WaitAny(waitHandles, count, os::kInfinite)
                                        : WaitWithinBudget(count, budgetUs, &pacing);
        if (index == 0) break;
        if (index < 0 || index >= count) {
            // A failed wait: pause, but end at once on a stop request.
            if (os::SleepUnlessStopped(waitHandles[0], kFailedWaitPauseMs)) break;
            continue;
        }
        OnService(index);
        if (guard.Gone()) return QBX_OK;   // a hook destroyed the device
        if (budgetUs == 0) continue;
        // What was signalled while the thread waited out the budget belongs to
        // this pass (a semaphore slot counts one call per signal).
        bool stopped = false;
        int served = 0;
        for (; pacing && served < kMaxServedPerPass; ++served) {
            const int next = os::WaitAny(waitHandles, count, 0);
            stopped = next == 0;
            if (next <= 0 || next >= count) break;
            OnService(next);
            if (guard.Gone()) return QBX_OK;
        }
        if (stopped) break;
        // At the cap more is waiting: the next pass follows at once.
        lastPassEndUs = served == kMaxServedPerPass ? qbx::kNoPassYet : os::TickMicroseconds();
    }
    OnDeviceStop(0);
    return QBX_OK;
}

int CCANWin32Device::WaitWithinBudget(int count, uint32_t budgetUs, bool* pacing) {
    if (*pacing) {
        // On the budget's beat: no wake per frame, one look per budget.
        const uint32_t delayUs = qbx::DelayBeforePass(budgetUs, lastPassEndUs, os::TickMicroseconds());
        if (delayUs > 0 && WaitUnlessStopped(waitHandles[0], delayUs)) return 0;
        const int index = os::WaitAny(waitHandles, count, 0);
        if (index != os::kWaitTimeout) return index;
        *pacing = false;   // a whole budget without a frame: wake per frame again
    }
    const int index = os::WaitAny(waitHandles, count, os::kInfinite);
    if (index <= 0 || index >= count) return index;
    const uint32_t delayUs = qbx::DelayBeforePass(budgetUs, lastPassEndUs, os::TickMicroseconds());
    if (delayUs == 0) return index;   // after a quiet spell: at once
    *pacing = true;
    return WaitUnlessStopped(waitHandles[0], delayUs) ? 0 : index;
}

bool CCANWin32Device::WaitOutLatencyBudget() {
    const uint32_t delayUs =
        qbx::DelayBeforePass(qbx::LoadField(latencyBudgetUs), lastPassEndUs, os::TickMicroseconds());
    return delayUs > 0 && WaitUnlessStopped(waitHandles[0], delayUs);
}

void CCANWin32Device::LatencyPassEnded() { lastPassEndUs = os::TickMicroseconds(); }

long CCANWin32Device::SetLatencyBudget(unsigned long microseconds) {
    if (microseconds > qbx::kMaxLatencyBudgetUs) return QBX_E_INVALID_VALUE;
    qbx::StoreField(latencyBudgetUs, static_cast<uint32_t>(microseconds));
    qbx::StoreField(latencyBudgetByCall, 1);
    return QBX_OK;
}

unsigned long CCANWin32Device::GetLatencyBudget() const { return qbx::LoadField(latencyBudgetUs); }

int64_t CCANWin32Device::ElapsedMicroseconds() const {
    const uint64_t nowUs = os::TickMicroseconds();
    const uint32_t elapsedMs = static_cast<uint32_t>(nowUs / kMicrosecondsPerMillisecond) - startTicks;
    const int64_t elapsedUs = int64_t{elapsedMs} * kMicrosecondsPerMillisecond +
                              static_cast<int64_t>(nowUs % kMicrosecondsPerMillisecond) - startTickFraction;
    return elapsedUs < 0 ? 0 : elapsedUs;
}

long CCANWin32Device::GetTimeStamp(CRequest* request, long us) {
    if (!request) return QBX_E_NULL_POINTER;
    const int64_t elapsedUs = us >= 0 ? int64_t{us} : ElapsedMicroseconds();
    // Microseconds past startTime (whole seconds) at the event.
    const int64_t sinceUs = int64_t{startMicroseconds} + elapsedUs;
    if (us >= 0) request->microsecond = static_cast<int32_t>(sinceUs % kMicrosecondsPerMillisecond);
    request->millisecond = static_cast<int32_t>(sinceUs / kMicrosecondsPerMillisecond % kMillisecondsPerSecond);
    os::LocalTime local;
    if (os::ToLocalTime(startTime + sinceUs / kMicrosecondsPerSecond, &local)) {
        request->second = local.second;
        request->minute = local.minute;
        request->hour = local.hour;
        request->day = local.day;
        request->month = local.month;
        request->year = local.year;
    }
    return QBX_OK;
}
