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

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/handle_table.h"
#include "platform/object_calls.h"
#include "platform/readiness.h"

namespace qbx::os {

namespace {

using Clock = std::chrono::steady_clock;

class Waiter {
public:
    void Notify() {
        detail::WakeChannel* channel;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (notified_) {
                return;
            }
            notified_ = true;
            channel = channel_.get();
        }
        wake_.notify_one();
        if (channel != nullptr) {
            channel->Raise();
        }
    }

    // As WaitNotified, also ending when one of `descriptors` is readable
    // (bit i of *ready for descriptors[i]).
    bool WaitReadyOrNotified(const Clock::time_point* deadline, const int* descriptors,
                             int count, unsigned* ready) {
        *ready = 0;
        detail::WakeChannel* channel = Channel();
        if (channel == nullptr) {
            return WaitNotified(deadline);   // no descriptor to wait on: a slower poll
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (notified_) {
                notified_ = false;
                return true;
            }
        }
        int timeoutMs = -1;
        if (deadline != nullptr) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            timeoutMs = int(std::min<int64_t>(left.count(), INT32_MAX));
        }
        bool raised = false;
        const bool woken = detail::WaitReadable(*channel, descriptors, count, timeoutMs, ready, &raised);
        if (raised) {
            channel->Clear();   // only then: a wake by a source costs no read of the channel
        }
        std::lock_guard<std::mutex> guard(lock_);
        notified_ = false;
        return woken;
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
    detail::WakeChannel* Channel() {
        std::lock_guard<std::mutex> guard(lock_);
        if (!channel_) {
            channel_ = std::make_unique<detail::WakeChannel>();
        }
        return channel_->Valid() ? channel_.get() : nullptr;
    }

    std::mutex lock_;
    std::condition_variable wake_;
    bool notified_ = false;
    std::unique_ptr<detail::WakeChannel> channel_;   // made by the first poll-mode wait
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

    // `withSource`: a readiness source counts too (one poll of it).
    Take TryTake(bool withSource) {
        std::shared_ptr<detail::ReadySource> source;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (closed_) {
                return Take::kClosed;
            }
            if (count_ > 0) {
                --count_;
                return Take::kTaken;
            }
            if (withSource) {
                source = source_;
            }
        }
        return source && detail::DescriptorReadable(source->Descriptor()) ? Take::kTaken
                                                                         : Take::kNotSignalled;
    }

    // Attaches `source` (null detaches) and wakes the waiters, so that a wait
    // that began without it watches it too.
    bool Attach(std::shared_ptr<detail::ReadySource> source) {
        WakeList woken;
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) {
            return false;
        }
        source_ = std::move(source);
        GatherWaitersLocked(&woken);
        return true;
    }

    std::shared_ptr<detail::ReadySource> Source() {
        std::lock_guard<std::mutex> guard(lock_);
        return source_;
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
    std::shared_ptr<detail::ReadySource> source_;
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
// when nothing is signalled. Readiness sources are looked at `withSources`;
// bit i of `readyObjects` says object i's source was just found readable.
int Scan(const WaitSet& set, bool withSources, unsigned readyObjects) {
    for (int i = 0; i < set.count; ++i) {
        if (readyObjects & (1u << i)) {
            const Take take = set.objects[i]->TryTake(false);
            if (take == Take::kClosed) return kWaitFailed;
            return i;   // its count, if any, was taken; else its source's data counts
        }
        switch (set.objects[i]->TryTake(withSources)) {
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
    // One waiter per thread, kept: a poll-mode wait then reuses its wake
    // channel instead of making one per wait. A signaller that still holds it
    // from an earlier wait at worst wakes a later wait once, which scans and
    // waits again.
    thread_local const std::shared_ptr<Waiter> waiter = std::make_shared<Waiter>();
    Registration registration(set, waiter);
    // The flag is consumed before each scan, so a signal that arrives after
    // an object was scanned raises it again and the next wait returns at once.
    // The sources are read again each round: attaching one wakes the waiters.
    // A source needs no look of its own before blocking (poll returns at once
    // for one that is readable) nor after (poll says which were).
    unsigned readyObjects = 0;   // bit i: object i's source was readable
    for (;;) {
        const int result = Scan(set, false, readyObjects);
        if (result != kWaitTimeout) {
            return result;
        }
        std::shared_ptr<detail::ReadySource> sources[kMaxWaitObjects];
        int descriptors[kMaxWaitObjects];
        int objectOf[kMaxWaitObjects];
        int watched = 0;
        for (int i = 0; i < set.count; ++i) {
            if ((sources[watched] = set.objects[i]->Source())) {
                descriptors[watched] = sources[watched]->Descriptor();
                objectOf[watched++] = i;
            }
        }
        const Clock::time_point* until = limited ? &deadline : nullptr;
        unsigned ready = 0;
        const bool woken = watched > 0
                               ? waiter->WaitReadyOrNotified(until, descriptors, watched, &ready)
                               : waiter->WaitNotified(until);
        readyObjects = 0;
        for (int w = 0; w < watched; ++w) {
            if (ready & (1u << w)) readyObjects |= 1u << objectOf[w];
        }
        if (!woken) {
            return Scan(set, true, 0);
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
    // The quick look before blocking leaves the sources to the blocking wait,
    // which looks at them once registered; a wait that must not block looks now.
    const int result = Scan(set, timeoutMs == 0, 0);
    if (result != kWaitTimeout || timeoutMs == 0) {
        return result;
    }
    try {
        return BlockingWait(set, timeoutMs);
    } catch (const std::system_error&) {
        return kWaitFailed;
    }
}

bool AttachReadiness(Handle waitObject, Handle source) {
    std::shared_ptr<WaitObject> object = detail::FindAs<WaitObject>(waitObject);
    if (!object) {
        return false;
    }
    std::shared_ptr<detail::ReadySource> ready;
    if (source != kNoHandle) {
        ready = detail::FindAs<detail::ReadySource>(source);
        if (!ready) {
            return false;
        }
    }
    return object->Attach(std::move(ready));
}

}  // namespace qbx::os
