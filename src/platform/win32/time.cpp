// The system clocks, local-time conversion and plain sleeps on Win32.

#include <windows.h>

#include <time.h>

#include "platform/local_time.h"
#include "platform/system_clock.h"

namespace qbx::os {

namespace {

constexpr int kTmYearBase = 1900;   // struct tm counts years from 1900
constexpr int kTmMonthBase = 1;     // ... and months from 0
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kIntervalsPerMicrosecond = 10;
constexpr int64_t kEpochOffsetMicroseconds = 11644473600LL * 1000000;   // 1601 to 1970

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

// GetTickCount's meaning (time since the system started) read from the
// performance counter: GetTickCount itself moves in steps of 10 to 16 ms (and
// under wine lags the real time), while frame time stamps and timeouts want
// whole milliseconds and better. The performance counter is also the clock of
// std::chrono::steady_clock here.
uint64_t detail::SystemTickMicroseconds() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);   // never fails since Windows XP
        return static_cast<uint64_t>(value.QuadPart);
    }();
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    const auto count = static_cast<uint64_t>(counter.QuadPart);
    return count / frequency * kMicrosecondsPerSecond + count % frequency * kMicrosecondsPerSecond / frequency;
}

// The system time counts 100-ns intervals since 1601-01-01.
int64_t detail::SystemCalendarMicroseconds() {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const uint64_t intervals = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return static_cast<int64_t>(intervals / kIntervalsPerMicrosecond) - kEpochOffsetMicroseconds;
}

void Sleep(uint32_t ms) {
    ::Sleep(ms);
}

}  // namespace qbx::os
