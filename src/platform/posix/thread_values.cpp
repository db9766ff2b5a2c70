// Per-thread values on POSIX: a thread_local table whose destructor runs the
// cleanups when the thread ends (also for the main thread at exit).
#include "platform/thread_values.h"

namespace qbx::os::detail {

namespace {

thread_local bool tEnded = false;

struct TableHolder {
    ThreadValues table{};
    ~TableHolder() {
        tEnded = true;   // first: a cleanup that asks for a value reads null
        RunThreadCleanups(&table);
    }
};

}  // namespace

ThreadValues* CurrentThreadValues(bool) {
    if (tEnded) return nullptr;
    thread_local TableHolder holder;
    return &holder.table;
}

}  // namespace qbx::os::detail
