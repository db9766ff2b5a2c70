// Tick count, calendar time, local-time conversion and plain sleeps on Win32.

#include <windows.h>

#include <time.h>

#include "platform/local_time.h"

namespace qbx::os {

namespace {

constexpr int kTmYearBase = 1900;   // struct tm counts years from 1900
constexpr int kTmMonthBase = 1;     // ... and months from 0
constexpr uint64_t kMillisecondsPerSecond = 1000;

}  // namespace

bool detail::SystemLocalTime(int64_t calendarTime, LocalTime* out) {
    const __time64_t seconds = static_cast<__time64_t>(calendarTime);
    tm local{};
    _tzset();   // the C runtime reads TZ only when asked to
    if (_localtime64_s(&local, &seconds) != 0) {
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

// GetTickCount's value, milliseconds since the system started and wrapping
// every 2^32 ms, read from the performance counter: GetTickCount itself moves
// in steps of 10 to 16 ms (and under wine lags the real time), while frame
// time stamps and timeouts want whole milliseconds. The performance counter
// is also the clock of std::chrono::steady_clock here.
uint32_t TickCount() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);   // never fails since Windows XP
        return static_cast<uint64_t>(value.QuadPart);
    }();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const auto count = static_cast<uint64_t>(counter.QuadPart);
    const uint64_t ms = count / frequency * kMillisecondsPerSecond + count % frequency * kMillisecondsPerSecond / frequency;
    return static_cast<uint32_t>(ms);
}

int64_t CalendarTime() {
    return static_cast<int64_t>(_time64(nullptr));
}

void Sleep(uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace qbx::os
