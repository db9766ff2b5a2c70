// The tick, the calendar time and the process's mapping between them, over
// the system's clocks (system_clock.h), with the test hook that replaces both.

#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/system_clock.h"

namespace qbx::os {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
constexpr uint64_t kMicrosecondsPerMillisecond = 1000;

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
    return detail::SystemCalendarMicroseconds();
}

// Floor division, so that times before the epoch keep their second.
int64_t WholeSeconds(int64_t us) {
    return us >= 0 ? us / kMicrosecondsPerSecond : -((-us + kMicrosecondsPerSecond - 1) / kMicrosecondsPerSecond);
}

}  // namespace

uint64_t TickMicroseconds() {
    if (ClockSource* source = testClock.load(std::memory_order_acquire)) return source->TickMicroseconds();
    return detail::SystemTickMicroseconds();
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

}  // namespace qbx::os
