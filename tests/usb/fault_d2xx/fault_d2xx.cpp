// Forwards the nine D2XX entry points to the real library and injects the
// failures the switches ask for (see fault_d2xx.h).

#include "fault_d2xx.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "qbxusb/qbxusb.h"

// Exports a function under its plain C name, so that dlsym finds it even where the build hides
// symbols by default.
#define QBX_FAULT_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kTargetVariable[] = "QBX_FAULT_D2XX_TARGET";

// The values index both kSwitchNames and overrides, so a new switch needs its name at the same
// position.
enum Switch {
    kOpen, kLatency, kWriteZero, kWriteFail, kWriteChunk, kReadFail, kReadChunk, kEvent, kStatus, kList,
    kSwitchCount
};
// Must stay in the order of Switch. A name left out would leave a null pointer at the end, which
// IndexOf would hand to strcmp.
constexpr std::array<const char*, kSwitchCount> kSwitchNames = {
    "QBX_FAULT_D2XX_OPEN",       "QBX_FAULT_D2XX_LATENCY",    "QBX_FAULT_D2XX_WRITE_ZERO",
    "QBX_FAULT_D2XX_WRITE_FAIL", "QBX_FAULT_D2XX_WRITE_CHUNK", "QBX_FAULT_D2XX_READ_FAIL",
    "QBX_FAULT_D2XX_READ_CHUNK", "QBX_FAULT_D2XX_EVENT",      "QBX_FAULT_D2XX_STATUS",
    "QBX_FAULT_D2XX_LIST"};

// Indexes kEntryNames, the call counts and the resolved addresses alike; the order must match the
// names below.
enum Entry { kFtOpen, kFtClose, kFtList, kFtRead, kFtWrite, kFtQueue, kFtStatus, kFtEvent, kFtLatency, kEntryCount };
constexpr std::array<const char*, kEntryCount> kEntryNames = {
    "FT_Open",  "FT_Close",          "FT_ListDevices",          "FT_Read",           "FT_Write",
    "FT_GetQueueStatus", "FT_GetStatus", "FT_SetEventNotification", "FT_SetLatencyTimer"};

// Marks a switch without override. It is the reason a negative value cannot be forced through
// QbxFaultD2xxSet.
constexpr long kFromEnvironment = -1;
// Static storage starts as zeros, which would mean "forced off"; clearOverrides below sets the
// marker at load time.
std::array<std::atomic<long>, kSwitchCount> overrides;
std::array<std::atomic<long>, kEntryCount> calls;

struct Target {
    std::once_flag loaded;
    // Stays null for an entry that could not be resolved, or for all of them if the library did
    // not load.
    std::array<void*, kEntryCount> entries{};
};

Target& RealLibrary() {
    static Target* target = new Target;   // used until exit by every thread
    // Loading is tried once per process, on the first forwarded call. A later change of the target
    // variable has no effect, and a failed load is not repeated.
    std::call_once(target->loaded, [] {
        const char* named = std::getenv(kTargetVariable);
        // RTLD_LOCAL matters because the target exports the same FT_ names as this library; its
        // functions are reached only through the handle.
        void* library = dlopen(named != nullptr && *named != '\0' ? named : QBX_FAULT_D2XX_DEFAULT_TARGET,
                               RTLD_NOW | RTLD_LOCAL);
        for (int i = 0; library != nullptr && i < kEntryCount; ++i) {
            target->entries[i] = dlsym(library, kEntryNames[i]);
        }
    });
    return *target;
}

template <typename Function>
Function Real(Entry entry) {
    // Counts before any switch is looked at, so calls that end in an injected failure are counted
    // as well.
    calls[entry].fetch_add(1);
    // May be null; each caller turns that into FT_OTHER_ERROR.
    return reinterpret_cast<Function>(RealLibrary().entries[entry]);
}

long SwitchValue(Switch which) {
    const long forced = overrides[which].load();
    // An override of 0 counts too: it switches the fault off even if the environment says 1.
    if (forced != kFromEnvironment) {
        return forced;
    }
    const char* text = std::getenv(kSwitchNames[which]);
    // Text that does not start with a number gives 0, so the switch stays off.
    return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

int IndexOf(const char* name, const char* const* names, int count) {
    for (int i = 0; name != nullptr && i < count; ++i) {
        if (std::strcmp(name, names[i]) == 0) {
            return i;
        }
    }
    return -1;
}

// Changed only by calls the real library answered with FT_OK, so refused opens and failed closes
// leave it alone.
std::atomic<long> openHandles{0};

// The admit hook and its context; calls hold the lock, so removing the hook
// waits for the calls in flight.
std::mutex admitLock;
// Read and written together with admitContext under admitLock, so a hook never runs with the
// context of another.
PQbxFaultD2xxAdmit admitHook = nullptr;
void* admitContext = nullptr;

// The mutex is not recursive: a hook must not call FT_Open, FT_Write or QbxFaultD2xxSetAdmit on
// its own thread. Without a hook everything is admitted.
bool Admitted(const char* entryPoint, const void* bytes, DWORD length) {
    std::lock_guard<std::mutex> guard(admitLock);
    return admitHook == nullptr ||
           admitHook(admitContext, entryPoint, static_cast<const unsigned char*>(bytes), length) != 0;
}

struct ClearOverrides {
    ClearOverrides() {
        for (auto& value : overrides) value.store(kFromEnvironment);
    }
} clearOverrides;

}  // namespace

QBX_FAULT_API void QbxFaultD2xxSet(const char* name, long value) {
    // An unknown or null name gives -1 and is ignored without a sign to the caller.
    const int index = IndexOf(name, kSwitchNames.data(), kSwitchCount);
    if (index >= 0) {
        overrides[index].store(value < 0 ? kFromEnvironment : value);
    }
}

QBX_FAULT_API long QbxFaultD2xxCalls(const char* entryPoint) {
    const int index = IndexOf(entryPoint, kEntryNames.data(), kEntryCount);
    return index < 0 ? -1 : calls[index].load();
}

// Leaves the admit hook and the number of open handles as they are; a hook has to be removed
// separately.
QBX_FAULT_API void QbxFaultD2xxReset(void) {
    for (auto& value : overrides) value.store(kFromEnvironment);
    for (auto& count : calls) count.store(0);
}

QBX_FAULT_API void QbxFaultD2xxSetAdmit(PQbxFaultD2xxAdmit admit, void* context) {
    std::lock_guard<std::mutex> guard(admitLock);
    admitHook = admit;
    admitContext = context;
}

QBX_FAULT_API long QbxFaultD2xxOpenHandles(void) {
    return openHandles.load();
}

QBX_FAULT_API FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
    const auto real = Real<PFT_Open>(kFtOpen);
    // The switch comes first, so a forced failure does not reach the hook.
    if (SwitchValue(kOpen) != 0 || !Admitted("FT_Open", nullptr, 0)) {
        if (handle != nullptr) *handle = nullptr;
        return FT_DEVICE_NOT_OPENED;
    }
    const FT_STATUS status = real == nullptr ? FT_OTHER_ERROR : real(deviceNumber, handle);
    if (status == FT_OK) openHandles.fetch_add(1);
    return status;
}

QBX_FAULT_API FT_STATUS FT_Close(FT_HANDLE handle) {
    // No switch applies to closing, so a test can still release its handles while other faults are
    // on.
    const auto real = Real<PFT_Close>(kFtClose);
    const FT_STATUS status = real == nullptr ? FT_OTHER_ERROR : real(handle);
    if (status == FT_OK) openHandles.fetch_sub(1);
    return status;
}

QBX_FAULT_API FT_STATUS FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
    const auto real = Real<PFT_ListDevices>(kFtList);
    if (SwitchValue(kList) != 0) {
        return FT_IO_ERROR;
    }
    return real == nullptr ? FT_OTHER_ERROR : real(arg1, arg2, flags);
}

QBX_FAULT_API FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned) {
    const auto real = Real<PFT_Read>(kFtRead);
    if (SwitchValue(kReadFail) != 0) {
        return FT_IO_ERROR;
    }
    const long chunk = SwitchValue(kReadChunk);
    // Zero or less means no limit. With a chunk of 7, a read of 100 bytes asks the real library
    // for 7.
    if (chunk > 0) {
        bytesToRead = std::min<DWORD>(bytesToRead, static_cast<DWORD>(chunk));
    }
    return real == nullptr ? FT_OTHER_ERROR : real(handle, buffer, bytesToRead, bytesReturned);
}

QBX_FAULT_API FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
    const auto real = Real<PFT_Write>(kFtWrite);
    // The order decides when several faults are on: failure, then the hook, then zero bytes, then
    // the chunk. The hook is shown the full request: with a chunk of 8 and 20 bytes to write it
    // sees 20, and the real library gets 8.
    if (SwitchValue(kWriteFail) != 0 || !Admitted("FT_Write", buffer, bytesToWrite)) {
        if (bytesWritten != nullptr) *bytesWritten = 0;
        return FT_IO_ERROR;
    }
    // Reports success without forwarding anything, so a caller that trusts the status alone loses
    // the data.
    if (SwitchValue(kWriteZero) != 0) {
        if (bytesWritten != nullptr) *bytesWritten = 0;
        return FT_OK;
    }
    const long chunk = SwitchValue(kWriteChunk);
    if (chunk > 0) {
        bytesToWrite = std::min<DWORD>(bytesToWrite, static_cast<DWORD>(chunk));
    }
    return real == nullptr ? FT_OTHER_ERROR : real(handle, buffer, bytesToWrite, bytesWritten);
}

QBX_FAULT_API FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, DWORD* rxBytes) {
    const auto real = Real<PFT_GetQueueStatus>(kFtQueue);
    return real == nullptr ? FT_OTHER_ERROR : real(handle, rxBytes);
}

QBX_FAULT_API FT_STATUS FT_GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus) {
    const auto real = Real<PFT_GetStatus>(kFtStatus);
    // The failure leaves the three output values untouched.
    if (SwitchValue(kStatus) != 0) {
        return FT_IO_ERROR;
    }
    return real == nullptr ? FT_OTHER_ERROR : real(handle, rxBytes, txBytes, eventStatus);
}

QBX_FAULT_API FT_STATUS FT_SetEventNotification(FT_HANDLE handle, DWORD mask, void* event) {
    const auto real = Real<PFT_SetEventNotification>(kFtEvent);
    if (SwitchValue(kEvent) != 0) {
        return FT_IO_ERROR;
    }
    return real == nullptr ? FT_OTHER_ERROR : real(handle, mask, event);
}

QBX_FAULT_API FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, unsigned char latencyMs) {
    const auto real = Real<PFT_SetLatencyTimer>(kFtLatency);
    if (SwitchValue(kLatency) != 0) {
        return FT_IO_ERROR;
    }
    return real == nullptr ? FT_OTHER_ERROR : real(handle, latencyMs);
}
