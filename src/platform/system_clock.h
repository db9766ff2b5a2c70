#ifndef QBX_PLATFORM_SYSTEM_CLOCK_H
#define QBX_PLATFORM_SYSTEM_CLOCK_H

// The system's two clocks behind the tick and the calendar time of
// platform.h (internal to src/platform; each OS folder defines them, and
// clock.cpp adds the test hook and the process's tick-to-calendar mapping).

#include <cstdint>

namespace qbx::os::detail {

// Monotonic microseconds since some fixed point (the system's start).
uint64_t SystemTickMicroseconds();
// Microseconds since the epoch.
int64_t SystemCalendarMicroseconds();

}  // namespace qbx::os::detail

#endif
