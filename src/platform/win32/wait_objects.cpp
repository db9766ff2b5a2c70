// Auto-reset events, counting semaphores and the waits on them, as Win32
// objects. WaitForMultipleObjects already has the rules the library needs: the
// lowest signalled index wins and exactly that one signal is consumed.
//
// What Win32 leaves undefined is closing a handle that another thread waits
// on. Here a wait holds a reference to each object it waits on, so the system
// handle stays open until the wait is over; closing the platform handle marks
// the object closed and signals it. A wait that wakes at or above a closed
// object fails (kWaitFailed) and passes the signal on, so every waiter of a
// closed object wakes, while a signalled object at a lower index still wins.

#include <atomic>
#include <memory>
#include <new>

#include "platform/handle_table.h"
#include "platform/object_calls.h"
#include "platform/win32/system_handles.h"

namespace qbx::os {

namespace {

class WaitObject final : public detail::Object {
public:
    WaitObject(detail::ObjectKind kind, HANDLE system) : Object(kind), system_(system) {}
    ~WaitObject() override { win32::RetireSystemHandle(system_); }

    static bool Accepts(detail::ObjectKind kind) {
        return kind == detail::ObjectKind::kEvent || kind == detail::ObjectKind::kSemaphore;
    }
    bool IsEvent() const { return Kind() == detail::ObjectKind::kEvent; }
    HANDLE System() const { return system_; }
    bool Closed() const { return closed_.load(std::memory_order_acquire); }

    bool Set() { return !Closed() && ::SetEvent(system_) != 0; }
    bool Release(long count) { return !Closed() && count > 0 && ::ReleaseSemaphore(system_, count, nullptr) != 0; }
    // One signal, given back or passed on after a wait took it. A semaphore at
    // its maximum cannot take it, but then it is signalled anyway.
    void Resignal() { IsEvent() ? ::SetEvent(system_) : ::ReleaseSemaphore(system_, 1, nullptr); }

    void OnHandleClosed() override {
        closed_.store(true, std::memory_order_release);
        Resignal();   // wakes the first waiter, which passes it on
    }

private:
    const HANDLE system_;
    std::atomic<bool> closed_{false};
};

Handle Publish(detail::ObjectKind kind, HANDLE system) {
    if (system == nullptr) {
        return kNoHandle;
    }
    Handle handle = kNoHandle;
    if (!win32::FromSystemHandle(system, &handle)) {
        ::CloseHandle(system);
        return kNoHandle;
    }
    try {
        if (detail::AddObjectAt(handle, std::make_shared<WaitObject>(kind, system))) {
            return handle;
        }
        return kNoHandle;   // the object's destructor retired the handle
    } catch (const std::bad_alloc&) {
        ::CloseHandle(system);
        return kNoHandle;
    }
}

struct WaitSet {
    std::shared_ptr<WaitObject> objects[kMaxWaitObjects];
    HANDLE systems[kMaxWaitObjects] = {};
    int count = 0;
};

bool Resolve(const Handle* handles, int count, WaitSet* set) {
    if (handles == nullptr || count < 1 || count > kMaxWaitObjects) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        set->objects[i] = detail::FindAs<WaitObject>(handles[i]);
        if (!set->objects[i]) {
            return false;
        }
        set->systems[i] = set->objects[i]->System();
    }
    set->count = count;
    return true;
}

// The wait took the signal of object `index`: that index, or kWaitFailed when
// it or an object before it is closed (the signal then goes back).
int Settle(const WaitSet& set, int index) {
    for (int i = 0; i <= index; ++i) {
        if (set.objects[i]->Closed()) {
            set.objects[index]->Resignal();
            return kWaitFailed;
        }
    }
    return index;
}

}  // namespace

Handle MakeEvent() {
    return Publish(detail::ObjectKind::kEvent, ::CreateEventW(nullptr, FALSE, FALSE, nullptr));
}

Handle MakeSemaphore(long initialCount, long maximumCount) {
    if (initialCount < 0 || maximumCount <= 0 || initialCount > maximumCount) {
        return kNoHandle;
    }
    return Publish(detail::ObjectKind::kSemaphore, ::CreateSemaphoreW(nullptr, initialCount, maximumCount, nullptr));
}

bool SetEvent(Handle event) {
    return detail::SetEventObject<WaitObject>(event);
}

bool ReleaseSemaphore(Handle semaphore, long count) {
    return detail::ReleaseSemaphoreObject<WaitObject>(semaphore, count);
}

bool SignalWaitObject(Handle handle) {
    return detail::SignalObject<WaitObject>(handle);
}

int WaitAny(const Handle* handles, int count, uint32_t timeoutMs) {
    WaitSet set;
    if (!Resolve(handles, count, &set)) {
        return kWaitFailed;
    }
    const DWORD result = ::WaitForMultipleObjects(static_cast<DWORD>(count), set.systems, FALSE, timeoutMs);
    if (result < WAIT_OBJECT_0 + static_cast<DWORD>(count)) {
        return Settle(set, static_cast<int>(result - WAIT_OBJECT_0));
    }
    return result == WAIT_TIMEOUT ? kWaitTimeout : kWaitFailed;
}

}  // namespace qbx::os
