// Auto-reset events, counting semaphores and the waits on them.
//
// Every wait object keeps its own state under its own mutex: an event is a
// count that is either 0 or 1, a semaphore a count up to its maximum. A thread
// that has to block registers one link per object on the objects it waits for;
// each link points to the thread's Waiter (a flag with a mutex and a condition
// variable, shared by the wait and the signallers that are waking it). A signal
// changes the count and, only when links are registered, raises the flag of
// each registered waiter once it has released the object's lock. Signalling
// an object nobody waits on is therefore one uncontended lock and no system
// call, and a wake touches only the object and the waiter concerned.
//
// A woken waiter scans its objects in index order and consumes the first
// signal it finds, so the lowest signalled index wins and exactly one signal is
// taken; a waiter that loses a race for a signal simply waits again.
//
// Closing a handle marks its object closed and wakes its waiters: a wait that
// reaches a closed object in its scan fails with kWaitFailed (a signalled
// object at a lower index still wins). The object itself lives on until the
// last waiter has let go of it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/handle_table.h"

namespace qbx::os {

namespace {

using Clock = std::chrono::steady_clock;

class Waiter {
public:
    void Notify() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (notified_) {
                return;
            }
            notified_ = true;
        }
        wake_.notify_one();
    }

    // Waits for a notification (consuming it) until `deadline`; false when the
    // time ran out first. A null deadline waits without limit.
    bool WaitNotified(const Clock::time_point* deadline) {
        std::unique_lock<std::mutex> held(lock_);
        auto notified = [this] { return notified_; };
        if (deadline == nullptr) {
            wake_.wait(held, notified);
        } else if (!wake_.wait_until(held, *deadline, notified)) {
            return false;
        }
        notified_ = false;
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool notified_ = false;
};

// One registration of a waiter on one object (an intrusive list node).
struct WaitLink {
    std::shared_ptr<Waiter> waiter;
    WaitLink* previous = nullptr;
    WaitLink* next = nullptr;
};

// The waiters one signal wakes: gathered under the object's lock and notified
// after it was released, so that a woken thread does not run straight into a
// lock the signaller still holds (a wake-up often runs on the signaller's own
// CPU at once). Each entry shares ownership of its waiter, which may finish
// its wait and unregister before the notification runs. Waiters beyond the
// capacity are notified under the lock.
class WakeList {
public:
    WakeList() = default;
    WakeList(const WakeList&) = delete;
    WakeList& operator=(const WakeList&) = delete;
    ~WakeList() {
        for (int i = 0; i < count_; ++i) {
            waiters_[i]->Notify();
        }
    }
    void Add(const std::shared_ptr<Waiter>& waiter) {
        if (count_ < kCapacity) {
            waiters_[count_++] = waiter;
        } else {
            waiter->Notify();
        }
    }

private:
    static constexpr int kCapacity = 8;
    std::shared_ptr<Waiter> waiters_[kCapacity];
    int count_ = 0;
};

enum class Take { kTaken, kNotSignalled, kClosed };

class WaitObject final : public detail::Object {
public:
    WaitObject(detail::ObjectKind kind, long count, long maximum)
        : Object(kind), count_(count), maximum_(maximum) {}

    static bool Accepts(detail::ObjectKind kind) {
        return kind == detail::ObjectKind::kEvent || kind == detail::ObjectKind::kSemaphore;
    }
    bool IsEvent() const { return Kind() == detail::ObjectKind::kEvent; }

    bool Set() {
        WakeList woken;   // declared first: notifies after the lock is released
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) {
            return false;
        }
        count_ = 1;
        GatherWaitersLocked(&woken);
        return true;
    }

    bool Release(long count) {
        WakeList woken;
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_ || count <= 0 || count > maximum_ - count_) {
            return false;
        }
        count_ += count;
        GatherWaitersLocked(&woken);
        return true;
    }

    Take TryTake() {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) {
            return Take::kClosed;
        }
        if (count_ == 0) {
            return Take::kNotSignalled;
        }
        --count_;
        return Take::kTaken;
    }

    void Link(WaitLink* link) {
        std::lock_guard<std::mutex> guard(lock_);
        link->previous = nullptr;
        link->next = links_;
        if (links_ != nullptr) {
            links_->previous = link;
        }
        links_ = link;
    }

    void Unlink(WaitLink* link) {
        std::lock_guard<std::mutex> guard(lock_);
        if (link->previous != nullptr) {
            link->previous->next = link->next;
        } else {
            links_ = link->next;
        }
        if (link->next != nullptr) {
            link->next->previous = link->previous;
        }
    }

    void OnHandleClosed() override {
        WakeList woken;
        std::lock_guard<std::mutex> guard(lock_);
        closed_ = true;
        GatherWaitersLocked(&woken);
    }

private:
    void GatherWaitersLocked(WakeList* woken) {
        for (WaitLink* link = links_; link != nullptr; link = link->next) {
            woken->Add(link->waiter);
        }
    }

    std::mutex lock_;
    long count_;
    const long maximum_;
    bool closed_ = false;
    WaitLink* links_ = nullptr;
};

Handle AddWaitObject(detail::ObjectKind kind, long count, long maximum) {
    try {
        return detail::AddObject(std::make_shared<WaitObject>(kind, count, maximum));
    } catch (const std::bad_alloc&) {
        return kNoHandle;
    }
}

struct WaitSet {
    std::shared_ptr<WaitObject> objects[kMaxWaitObjects];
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
    }
    set->count = count;
    return true;
}

// The index of the signal taken, kWaitFailed at a closed object, kWaitTimeout
// when nothing is signalled.
int Scan(const WaitSet& set) {
    for (int i = 0; i < set.count; ++i) {
        switch (set.objects[i]->TryTake()) {
        case Take::kTaken:
            return i;
        case Take::kClosed:
            return kWaitFailed;
        case Take::kNotSignalled:
            break;
        }
    }
    return kWaitTimeout;
}

// Registered on every object of a set for the lifetime of one blocking wait.
class Registration {
public:
    Registration(const WaitSet& set, const std::shared_ptr<Waiter>& waiter) : set_(set) {
        for (int i = 0; i < set_.count; ++i) {
            links_[i].waiter = waiter;
            set_.objects[i]->Link(&links_[i]);
        }
    }
    ~Registration() {
        for (int i = 0; i < set_.count; ++i) {
            set_.objects[i]->Unlink(&links_[i]);
        }
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    const WaitSet& set_;
    WaitLink links_[kMaxWaitObjects];
};

int BlockingWait(const WaitSet& set, uint32_t timeoutMs) {
    Clock::time_point deadline{};
    const bool limited = timeoutMs != kInfinite;
    if (limited) {
        deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    }
    const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    Registration registration(set, waiter);
    // The flag is consumed before each scan, so a signal that arrives after
    // an object was scanned raises it again and the next wait returns at once.
    for (;;) {
        const int result = Scan(set);
        if (result != kWaitTimeout) {
            return result;
        }
        if (!waiter->WaitNotified(limited ? &deadline : nullptr)) {
            return Scan(set);
        }
    }
}

}  // namespace

Handle MakeEvent() {
    return AddWaitObject(detail::ObjectKind::kEvent, 0, 1);
}

Handle MakeSemaphore(long initialCount, long maximumCount) {
    if (initialCount < 0 || maximumCount <= 0 || initialCount > maximumCount) {
        return kNoHandle;
    }
    return AddWaitObject(detail::ObjectKind::kSemaphore, initialCount, maximumCount);
}

bool SetEvent(Handle event) {
    std::shared_ptr<WaitObject> object = detail::FindAs<WaitObject>(event);
    return object && object->IsEvent() && object->Set();
}

bool ReleaseSemaphore(Handle semaphore, long count) {
    std::shared_ptr<WaitObject> object = detail::FindAs<WaitObject>(semaphore);
    return object && !object->IsEvent() && object->Release(count);
}

bool SignalWaitObject(Handle handle) {
    std::shared_ptr<WaitObject> object = detail::FindAs<WaitObject>(handle);
    if (!object) {
        return false;
    }
    return object->IsEvent() ? object->Set() : object->Release(1);
}

int WaitAny(const Handle* handles, int count, uint32_t timeoutMs) {
    WaitSet set;
    if (!Resolve(handles, count, &set)) {
        return kWaitFailed;
    }
    const int result = Scan(set);
    if (result != kWaitTimeout || timeoutMs == 0) {
        return result;
    }
    try {
        return BlockingWait(set, timeoutMs);
    } catch (const std::system_error&) {
        return kWaitFailed;
    }
}

}  // namespace qbx::os
