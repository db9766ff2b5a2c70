// The held-back system handles of RetireSystemHandle.
#include "platform/win32/system_handles.h"

#include <mutex>

namespace qbx::os::win32 {

namespace {

class HeldBackHandles {
public:
    // Holds `system` and gives back the oldest one to close, or null.
    HANDLE Hold(HANDLE system) {
        std::lock_guard<std::mutex> guard(lock_);
        HANDLE oldest = ring_[next_];
        ring_[next_] = system;
        next_ = (next_ + 1) % kHeldBackHandles;
        return oldest;
    }

private:
    std::mutex lock_;
    HANDLE ring_[kHeldBackHandles] = {};
    int next_ = 0;
};

// Never destroyed: handles are retired until the process ends.
HeldBackHandles& Held() {
    static HeldBackHandles* held = new HeldBackHandles;
    return *held;
}

}  // namespace

void RetireSystemHandle(HANDLE system) {
    if (HANDLE oldest = Held().Hold(system)) {
        ::CloseHandle(oldest);
    }
}

}  // namespace qbx::os::win32
