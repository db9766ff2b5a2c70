#ifndef QBX_PLATFORM_THREAD_VALUES_H
#define QBX_PLATFORM_THREAD_VALUES_H

// The per-thread values of platform.h (internal to src/platform): the slots
// and their cleanups are shared; where a thread keeps its table, and how its
// end is noticed, is each system's own (CurrentThreadValues).

#include "platform/platform.h"

namespace qbx::os::detail {

struct ThreadValues {
    void* values[kMaxThreadSlots];
};

// The calling thread's table; null once the thread is ending. `create`: make
// it when the thread has none yet (null when that fails).
ThreadValues* CurrentThreadValues(bool create);
// Runs the cleanup of every slot whose value in `table` is set, and empties it.
// Called by the system's part on the ending thread.
void RunThreadCleanups(ThreadValues* table);

}  // namespace qbx::os::detail

#endif
