// The system clocks, local-time conversion and plain sleeps on POSIX.

#include <time.h>

#include <chrono>
#include <limits>
#include <thread>

#include "platform/local_time.h"
#include "platform/system_clock.h"

namespace qbx::os {

namespace {

constexpr int kTmYearBase = 1900;   // struct tm counts years from 1900
constexpr int kTmMonthBase = 1;     // ... and months from 0
constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kNanosecondsPerMicrosecond = 1000;

// Whole microseconds, with the rest of the nanoseconds cut off: 2 s and 3500999 ns give 2003500.
int64_t ReadClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kMicrosecondsPerSecond + now.tv_nsec / kNanosecondsPerMicrosecond;
}

}  // namespace

// Writes `*out` only on success; on false the caller's fields are untouched.
bool detail::SystemLocalTime(int64_t calendarTime, LocalTime* out) {
    // Where time_t has 32 bits, the cast below would turn a later time into a wrong date, so it is
    // refused here.
    if (calendarTime < std::numeric_limits<time_t>::min() ||
        calendarTime > std::numeric_limits<time_t>::max()) {
        return false;
    }
    const time_t seconds = static_cast<time_t>(calendarTime);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return false;
    }
    // A tm_year of 124 with a tm_mon of 0 becomes year 2024, month 1.
    out->year = local.tm_year + kTmYearBase;
    out->month = local.tm_mon + kTmMonthBase;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    return true;
}

// Setting the system time does not move this clock, so differences between two readings measure
// elapsed time.
uint64_t detail::SystemTickMicroseconds() {
    return static_cast<uint64_t>(ReadClock(CLOCK_MONOTONIC));
}

// Counts from the 1970 epoch in UTC, and can jump either way when the system time is set.
int64_t detail::SystemCalendarMicroseconds() {
    return ReadClock(CLOCK_REALTIME);
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qbx::os
