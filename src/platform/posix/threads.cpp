// Threads behind handles.
//
// The running thread holds a reference to its own ThreadObject, so a thread
// whose handle was closed without a join (detached) keeps what it needs and
// frees it when it ends. A join is done once, by the first thread that asks;
// others that ask at the same time wait until that join has finished, and a
// join after that succeeds at once. Closing the handle during a join leaves
// the join to finish; closing it before any join detaches the thread.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "platform/handle_table.h"
#include "platform/object_calls.h"

namespace qbx::os {

namespace {

// How much the raised priority is above the thread's starting one, as nice
// steps (the "highest" level of a normal priority class).
constexpr int kPriorityRaise = 2;

class ThreadObject final : public detail::Object {
public:
    ThreadObject() : Object(detail::ObjectKind::kThread) {}
    ~ThreadObject() override {
        if (thread_.joinable()) {
            thread_.detach();
        }
    }

    static bool Accepts(detail::ObjectKind kind) { return kind == detail::ObjectKind::kThread; }

    // Starts `procedure(argument)`; the new thread holds `self`.
    static bool Start(const std::shared_ptr<ThreadObject>& self, ThreadProc procedure, void* argument) {
        try {
            self->thread_ = std::thread([self, procedure, argument] { self->Run(procedure, argument); });
        } catch (const std::system_error&) {
            return false;
        }
        self->id_ = self->thread_.get_id();
        return true;
    }

    // The C library gives the identity of a joined thread to later threads:
    // a thread that has ended is nobody's current thread.
    bool IsCallingThread() {
        std::lock_guard<std::mutex> guard(lock_);
        return state_ != State::kEnded && id_ == std::this_thread::get_id();
    }

    void RaisePriority() {
        std::lock_guard<std::mutex> guard(lock_);
        if (state_ == State::kStarting) {
            raisePending_ = true;   // applied by the thread itself when it runs
        } else if (state_ == State::kRunning) {
            ApplyRaiseLocked();
        }
    }

    bool Join() {
        std::unique_lock<std::mutex> held(lock_);
        if (!joining_ && !detached_) {
            joining_ = true;
            held.unlock();
            try {
                thread_.join();
            } catch (const std::system_error&) {
                // Not joinable any more: the thread is gone either way.
            }
            held.lock();
            joined_ = true;
            changed_.notify_all();
            return true;
        }
        changed_.wait(held, [this] { return joined_ || detached_; });
        return joined_;
    }

    void OnHandleClosed() override {
        std::lock_guard<std::mutex> guard(lock_);
        if (!joining_ && !detached_) {
            detached_ = true;
            thread_.detach();
            changed_.notify_all();
        }
    }

private:
    enum class State { kStarting, kRunning, kEnded };

    void Run(ThreadProc procedure, void* argument) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            tid_ = static_cast<long>(syscall(SYS_gettid));
            errno = 0;
            const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid_));
            startNice_ = errno == 0 ? nice : 0;
            state_ = State::kRunning;
            if (raisePending_) {
                ApplyRaiseLocked();
            }
        }
        procedure(argument);
        std::lock_guard<std::mutex> guard(lock_);
        state_ = State::kEnded;   // the kernel may reuse tid_ from now on
    }

    // Best effort: an unprivileged process may not raise its priority.
    void ApplyRaiseLocked() {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), startNice_ - kPriorityRaise);
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::thread thread_;
    std::thread::id id_;          // set before the handle is published
    State state_ = State::kStarting;
    long tid_ = 0;
    int startNice_ = 0;
    bool raisePending_ = false;
    bool joining_ = false;
    bool joined_ = false;
    bool detached_ = false;
};

}  // namespace

Handle StartThread(ThreadProc procedure, void* argument) {
    if (procedure == nullptr) {
        return kNoHandle;
    }
    std::shared_ptr<ThreadObject> thread;
    try {
        thread = std::make_shared<ThreadObject>();
    } catch (const std::bad_alloc&) {
        return kNoHandle;
    }
    if (!ThreadObject::Start(thread, procedure, argument)) {
        return kNoHandle;
    }
    // If the table is full the thread still runs; it is detached when
    // `thread` is released.
    return detail::AddObject(thread);
}

void RaiseThreadPriority(Handle thread) {
    detail::RaiseThreadObjectPriority<ThreadObject>(thread);
}

bool JoinThread(Handle thread) {
    return detail::JoinThreadObject<ThreadObject>(thread);
}

bool IsCurrentThread(Handle thread) {
    return detail::IsCallingThreadObject<ThreadObject>(thread);
}

}  // namespace qbx::os
