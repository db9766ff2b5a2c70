// Threads as Win32 threads. The thread handle is the platform handle; joins
// wait on it (any number at once), and a thread's identity is not given to
// another thread while its handle is open, so the identity check needs no
// further state. Closing the handle without a join detaches the thread; a
// join already running keeps the thread object until it has finished.

#include <process.h>

#include <memory>
#include <new>

#include "platform/handle_table.h"
#include "platform/object_calls.h"
#include "platform/win32/system_handles.h"

namespace qbx::os {

namespace {

class ThreadObject final : public detail::Object {
public:
    ThreadObject(HANDLE system, DWORD id) : Object(detail::ObjectKind::kThread), system_(system), id_(id) {}
    ~ThreadObject() override { win32::RetireSystemHandle(system_); }

    static bool Accepts(detail::ObjectKind kind) { return kind == detail::ObjectKind::kThread; }

    bool IsCallingThread() const { return ::GetCurrentThreadId() == id_; }
    void RaisePriority() const { (void)::SetThreadPriority(system_, THREAD_PRIORITY_HIGHEST); }
    bool Join() const { return ::WaitForSingleObject(system_, INFINITE) == WAIT_OBJECT_0; }

private:
    const HANDLE system_;
    const DWORD id_;
};

struct StartRequest {
    ThreadProc procedure;
    void* argument;
};

unsigned __stdcall ThreadEntry(void* request) {
    const StartRequest start = *static_cast<StartRequest*>(request);
    delete static_cast<StartRequest*>(request);
    return static_cast<unsigned>(start.procedure(start.argument));
}

// Enters the running thread; when the table cannot take it, the thread runs
// on detached (as on POSIX: the procedure may own its argument).
Handle Publish(HANDLE system, DWORD id) {
    Handle handle = kNoHandle;
    bool published = false;
    if (win32::FromSystemHandle(system, &handle)) {
        try {
            published = detail::AddObjectAt(handle, std::make_shared<ThreadObject>(system, id));
        } catch (const std::bad_alloc&) {
            ::CloseHandle(system);   // detached
        }
    } else {
        ::CloseHandle(system);
    }
    return published ? handle : kNoHandle;
}

}  // namespace

Handle StartThread(ThreadProc procedure, void* argument) {
    if (procedure == nullptr) {
        return kNoHandle;
    }
    auto* request = new (std::nothrow) StartRequest{procedure, argument};
    if (request == nullptr) {
        return kNoHandle;
    }
    unsigned id = 0;
    const uintptr_t started = _beginthreadex(nullptr, 0, &ThreadEntry, request, 0, &id);
    if (started == 0) {
        delete request;
        return kNoHandle;
    }
    return Publish(reinterpret_cast<HANDLE>(started), id);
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
