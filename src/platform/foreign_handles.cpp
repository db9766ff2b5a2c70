// Table handles standing for pointers of other libraries.
#include <new>

#include "platform/handle_table.h"

namespace qbx::os {

namespace {

// Wraps a raw pointer in a table object so that a handle can stand for it; closing the handle
// drops the wrapper and leaves the pointee alone.
class ForeignObject final : public detail::Object {
public:
    explicit ForeignObject(void* pointer) : Object(detail::ObjectKind::kForeign), pointer_(pointer) {}
    static bool Accepts(detail::ObjectKind kind) { return kind == detail::ObjectKind::kForeign; }
    void* Pointer() const { return pointer_; }

private:
    void* const pointer_;
};

}  // namespace

Handle AddForeignHandle(void* pointer) {
    try {
        return detail::AddObject(std::make_shared<ForeignObject>(pointer));
    } catch (const std::bad_alloc&) {
        return kNoHandle;
    }
}

void* ForeignPointer(Handle handle) {
    const std::shared_ptr<ForeignObject> object = detail::FindAs<ForeignObject>(handle);
    // Null means an unknown or closed handle, another kind of object, or a stored null pointer.
    return object ? object->Pointer() : nullptr;
}

}  // namespace qbx::os
