// The waits that every system builds on WaitAny.
#include "platform/platform.h"

namespace qbx::os {

int WaitOne(Handle handle, uint32_t timeoutMs) {
    return WaitAny(&handle, 1, timeoutMs);
}

// A stop event that cannot be waited on (none, closed, not an event) turns
// this into a plain sleep, so a caller's loop never spins.
bool SleepUnlessStopped(Handle stopEvent, uint32_t ms) {
    const int result = WaitOne(stopEvent, ms);
    if (result == kWaitFailed) {
        Sleep(ms);
        return false;
    }
    return result == 0;
}

}  // namespace qbx::os
