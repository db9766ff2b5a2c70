// Tick count, calendar time, local-time conversion and plain sleeps.

#include <time.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace qbx::os {

namespace {

constexpr int kTmYearBase = 1900;   // struct tm counts years from 1900
constexpr int kTmMonthBase = 1;     // ... and months from 0

bool ConvertToLocalTime(int64_t calendarTime, LocalTime* out) {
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

}  // namespace

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr int64_t kNanosecondsPerMicrosecond = 1000;
constexpr uint64_t kMicrosecondsPerMillisecond = 1000;

int64_t ReadClock(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<int64_t>(now.tv_sec) * kMicrosecondsPerSecond + now.tv_nsec / kNanosecondsPerMicrosecond;
}

std::atomic<ClockSource*> testClock{nullptr};

// The process's mapping from tick to calendar time, taken once.
struct CalendarMapping {
    std::mutex mutex;
    bool valid = false;
    int64_t offsetUs = 0;   // calendar microseconds minus tick microseconds
};

CalendarMapping& Mapping() {
    static CalendarMapping* mapping = new CalendarMapping;   // used until exit
    return *mapping;
}

int64_t CalendarMicrosecondsNow() {
    if (ClockSource* source = testClock.load(std::memory_order_acquire)) return source->CalendarMicroseconds();
    return ReadClock(CLOCK_REALTIME);
}

// Floor division, so that times before the epoch keep their second.
int64_t WholeSeconds(int64_t us) {
    return us >= 0 ? us / kMicrosecondsPerSecond : -((-us + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
}

}  // namespace

uint64_t TickMicroseconds() {
    if (ClockSource* source = testClock.load(std::memory_order_acquire)) return source->TickMicroseconds();
    return static_cast<uint64_t>(ReadClock(CLOCK_MONOTONIC));
}

uint32_t TickCount() {
    // Wraps every 2^32 ms, as the tick count does.
    return static_cast<uint32_t>(TickMicroseconds() / kMicrosecondsPerMillisecond);
}

int64_t CalendarTime() {
    return WholeSeconds(CalendarMicrosecondsNow());
}

int64_t CalendarMicrosecondsAt(uint64_t tickUs) {
    CalendarMapping& mapping = Mapping();
    std::lock_guard<std::mutex> lock(mapping.mutex);
    if (!mapping.valid) {
        const uint64_t tick = TickMicroseconds();
        mapping.offsetUs = CalendarMicrosecondsNow() - static_cast<int64_t>(tick);
        mapping.valid = true;
    }
    return static_cast<int64_t>(tickUs) + mapping.offsetUs;
}

void SetClockSourceForTesting(ClockSource* source) {
    CalendarMapping& mapping = Mapping();
    std::lock_guard<std::mutex> lock(mapping.mutex);
    testClock.store(source, std::memory_order_release);
    mapping.valid = false;
}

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
    if (!ConvertToLocalTime(calendarTime, out)) return false;
    cache.valid = true;
    cache.calendarTime = calendarTime;
    cache.value = *out;
    return true;
}

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace qbx::os
