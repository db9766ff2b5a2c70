#ifndef QBX_PLATFORM_OBJECT_CALLS_H
#define QBX_PLATFORM_OBJECT_CALLS_H

// The handle-facing calls on events, semaphores and threads, the same on
// every system (internal to src/platform). Each layer's object classes give
// the operations: a wait object IsEvent, Set and Release; a thread object
// RaisePriority, Join and IsCallingThread.

#include <memory>

#include "platform/handle_table.h"

namespace qbx::os::detail {

template <class WaitObject>
bool SetEventObject(Handle event) {
    std::shared_ptr<WaitObject> object = FindAs<WaitObject>(event);
    return object && object->IsEvent() && object->Set();
}

template <class WaitObject>
bool ReleaseSemaphoreObject(Handle semaphore, long count) {
    std::shared_ptr<WaitObject> object = FindAs<WaitObject>(semaphore);
    return object && !object->IsEvent() && object->Release(count);
}

// An event is set, a semaphore released by one.
template <class WaitObject>
bool SignalObject(Handle handle) {
    std::shared_ptr<WaitObject> object = FindAs<WaitObject>(handle);
    if (!object) {
        return false;
    }
    return object->IsEvent() ? object->Set() : object->Release(1);
}

template <class ThreadObject>
void RaiseThreadObjectPriority(Handle thread) {
    if (std::shared_ptr<ThreadObject> object = FindAs<ThreadObject>(thread)) {
        object->RaisePriority();
    }
}

// A thread cannot join itself.
template <class ThreadObject>
bool JoinThreadObject(Handle thread) {
    std::shared_ptr<ThreadObject> object = FindAs<ThreadObject>(thread);
    if (!object || object->IsCallingThread()) {
        return false;
    }
    return object->Join();
}

template <class ThreadObject>
bool IsCallingThreadObject(Handle thread) {
    std::shared_ptr<ThreadObject> object = FindAs<ThreadObject>(thread);
    return object && object->IsCallingThread();
}

}  // namespace qbx::os::detail

#endif
