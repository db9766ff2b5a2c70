// Tick count, calendar time, local-time conversion and plain sleeps.

#include <time.h>

#include <chrono>
#include <limits>
#include <thread>

#include "platform/local_time.h"

namespace qbx::os {

namespace {

constexpr int kTmYearBase = 1900;   // struct tm counts years from 1900
constexpr int kTmMonthBase = 1;     // ... and months from 0

}  // namespace

bool detail::SystemLocalTime(int64_t calendarTime, LocalTime* out) {
    if (calendarTime < std::numeric_limits<time_t>::min() ||
        calendarTime > std::numeric_limits<time_t>::max()) {
        return false;
    }
    const time_t seconds = static_cast<time_t>(calendarTime);
    tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return false;
    }
    out->year = local.tm_year + kTmYearBase;
    out->month = local.tm_mon + kTmMonthBase;
    out->day = local.tm_mday;
    out->hour = local.tm_hour;
    out->minute = local.tm_min;
    out->second = local.tm_sec;
    return true;
}

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);   // wraps every 2^32 ms, as the tick count does
}

int64_t CalendarTime() {
    return static_cast<int64_t>(time(nullptr));
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qbx::os
