#ifndef QBX_PLATFORM_WIN32_SYSTEM_HANDLES_H
#define QBX_PLATFORM_WIN32_SYSTEM_HANDLES_H

// Win32 handles as the layer's 32-bit handle values (internal to src/platform/win32).
//
// A platform handle on Windows is the Win32 handle itself: kernel handles fit
// in 32 bits, also in a 64-bit process, where they are sign-extended (as
// HandleToLong and LongToHandle do). So the event and semaphore handles that
// a driver writes into a device-control buffer are what a kernel driver
// expects, with no translation. The process handle table (handle_table.h)
// still holds one entry per handle, entered under that value, for the checks
// and the lifetime rules every platform keeps.

#include <windows.h>

#include <cstdint>

#include "platform/platform.h"

namespace qbx::os::win32 {

inline HANDLE ToSystemHandle(Handle handle) {
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(static_cast<int32_t>(handle)));
}

// False when the system handle does not fit the 32-bit value (never for a
// kernel handle) or is no handle at all.
inline bool FromSystemHandle(HANDLE system, Handle* handle) {
    const auto value = reinterpret_cast<intptr_t>(system);
    if (system == nullptr || system == INVALID_HANDLE_VALUE || value != static_cast<int32_t>(value)) {
        return false;
    }
    *handle = static_cast<Handle>(static_cast<uint32_t>(value));
    return true;
}

// Closes a wait-object or thread handle whose platform handle was closed. The
// system reuses handle values at once; so that a stale value does not name the
// next event at once, the last kHeldBackHandles such handles stay open (their
// objects unreachable through the layer) and each is closed when that many
// more have come after it.
constexpr int kHeldBackHandles = 256;
void RetireSystemHandle(HANDLE system);

}  // namespace qbx::os::win32

#endif
