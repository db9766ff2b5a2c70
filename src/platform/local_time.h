#ifndef QBX_PLATFORM_LOCAL_TIME_H
#define QBX_PLATFORM_LOCAL_TIME_H

// The system's own conversion to local time behind ToLocalTime (internal to
// src/platform; each OS folder defines it). Thread-safe; false when the time
// cannot be converted.

#include "platform/platform.h"

namespace qbx::os::detail {

bool SystemLocalTime(int64_t calendarTime, LocalTime* out);

}  // namespace qbx::os::detail

#endif
