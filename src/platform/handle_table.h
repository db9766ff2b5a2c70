#ifndef QBX_PLATFORM_HANDLE_TABLE_H
#define QBX_PLATFORM_HANDLE_TABLE_H

// The process-wide handle table behind every platform handle (internal to
// src/platform). A handle is a 32-bit number that maps to one object; the
// table holds a shared reference, and every operation that looks a handle up
// takes its own reference, so closing a handle while another thread uses the
// object never frees it under that thread.
//
// Values come from a monotonic counter: a closed value is not handed out again
// until the whole 32-bit range has been used (about four billion handles), and
// even then only values that are not live. 0 and the invalid-device value are
// never handed out.
//
// An operating system whose own handles are what the 32-bit values must be
// (Win32) enters objects under those handles instead (AddObjectAt); the
// system then decides when a value comes back.
//
// A lookup takes no lock: each handle has a slot (handle % 1024) that readers
// enter with an atomic count; only a handle whose slot another live handle
// holds is kept in a map of its shard, under the shard's lock. Adding and
// removing take the shard's lock.

#include <memory>

#include "platform/platform.h"

namespace qbx::os::detail {

// kDevice: a stand-in of the device namespace; kSystemDevice: a device the
// operating system opened; kForeign: a pointer of another library;
// kCanSocket: a Linux CAN socket (a readiness source of the wait objects).
enum class ObjectKind { kEvent, kSemaphore, kThread, kDevice, kSystemDevice, kForeign, kCanSocket };

class Object {
public:
    explicit Object(ObjectKind kind) : kind_(kind) {}
    virtual ~Object();
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    ObjectKind Kind() const { return kind_; }
    // Called once, outside the table's locks, after the handle left the table.
    virtual void OnHandleClosed() {}

private:
    const ObjectKind kind_;
};

// Enters `object` and returns its new handle; kNoHandle when out of memory.
Handle AddObject(std::shared_ptr<Object> object);
// Enters `object` under `handle`, a value the operating system gave out;
// false when that value is 0, the invalid-device value, live already, or
// out of memory.
bool AddObjectAt(Handle handle, std::shared_ptr<Object> object);
// The object behind `handle`, or null when the handle is unknown or closed.
std::shared_ptr<Object> FindObject(Handle handle);
// Removes the handle and returns its object (null when unknown).
std::shared_ptr<Object> RemoveObject(Handle handle);

// The object behind `handle` as a T when its kind is one of those T accepts
// (T::Accepts(kind)); null otherwise.
template <class T>
std::shared_ptr<T> FindAs(Handle handle) {
    std::shared_ptr<Object> object = FindObject(handle);
    if (!object || !T::Accepts(object->Kind())) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(std::move(object));
}

}  // namespace qbx::os::detail

#endif
