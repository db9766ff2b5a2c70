// ToLocalTime: the system's conversion with a per-thread cache of one second.
#include "platform/local_time.h"

namespace qbx::os {

// Converting through the C library costs far more than the rest of stamping a
// received frame, and frames arrive many times per second: each thread keeps
// the last second it converted. A change of the time zone shows from the next
// second on.
bool ToLocalTime(int64_t calendarTime, LocalTime* out) {
    struct CachedSecond {
        bool valid = false;
        int64_t calendarTime = 0;
        LocalTime value{};
    };
    thread_local CachedSecond cache;
    if (out == nullptr) return false;
    if (cache.valid && cache.calendarTime == calendarTime) {
        *out = cache.value;
        return true;
    }
    if (!detail::SystemLocalTime(calendarTime, out)) return false;
    cache.valid = true;
    cache.calendarTime = calendarTime;
    cache.value = *out;
    return true;
}

}  // namespace qbx::os
