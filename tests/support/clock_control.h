#ifndef QBX_TESTS_SUPPORT_CLOCK_CONTROL_H
#define QBX_TESTS_SUPPORT_CLOCK_CONTROL_H

// A clock the test sets and moves, installed in the platform layer for the
// life of the object (tick and calendar move together), and the calendar time
// of a stamp in microseconds. Uses the platform layer: for the programs that
// link the library's internal view.

#include <atomic>
#include <cstdint>
#include <ctime>

#include <qbxl2/requests.h>

#include "platform/platform.h"

namespace qbx::test {

class ControlledClock final : public qbx::os::ClockSource {
public:
    // Starts at `calendarUs` (microseconds since the epoch) and tick `tickUs`.
    ControlledClock(int64_t calendarUs, uint64_t tickUs) : calendarUs_(calendarUs), tickUs_(tickUs) {
        qbx::os::SetClockSourceForTesting(this);
    }
    ~ControlledClock() override { qbx::os::SetClockSourceForTesting(nullptr); }
    ControlledClock(const ControlledClock&) = delete;
    ControlledClock& operator=(const ControlledClock&) = delete;

    void Advance(int64_t us) {
        calendarUs_ += us;
        tickUs_ += static_cast<uint64_t>(us);
    }
    // Steps the calendar clock alone, as a clock correction does.
    void StepCalendar(int64_t us) { calendarUs_ += us; }

    uint64_t TickMicroseconds() override { return tickUs_.load(); }
    int64_t CalendarMicroseconds() override { return calendarUs_.load(); }

private:
    std::atomic<int64_t> calendarUs_;
    std::atomic<uint64_t> tickUs_;
};

// The stamp as local calendar time in microseconds since the epoch, of a
// request or of a recorded copy with the same fields; the microsecond field
// counts only when `withMicroseconds`.
template <class Stamped>
int64_t StampMicroseconds(const Stamped& request, bool withMicroseconds = true) {
    std::tm tm{};
    tm.tm_year = request.year - 1900;
    tm.tm_mon = request.month - 1;
    tm.tm_mday = request.day;
    tm.tm_hour = request.hour;
    tm.tm_min = request.minute;
    tm.tm_sec = request.second;
    tm.tm_isdst = -1;
    const int64_t seconds = static_cast<int64_t>(std::mktime(&tm));
    return seconds * 1000000 + int64_t{request.millisecond} * 1000 +
           (withMicroseconds ? request.microsecond : 0);
}

// The current calendar time as the library maps the tick to it.
inline int64_t LibraryNowMicroseconds() {
    return qbx::os::CalendarMicrosecondsAt(qbx::os::TickMicroseconds());
}

}  // namespace qbx::test

#endif
