// The added attach handlers (attach.h): a fixed set of slots, filled without a
// lock, since static initializers of several parts may add theirs.
#include "platform/attach.h"

#include <atomic>

namespace qbx::os {

namespace {

std::atomic<AttachHandler> handlers[kMaxAttachHandlers];

// Takes the first free slot for the handler; false when it is there already
// or every slot is taken.
bool TakeSlot(AttachHandler handler) {
    for (std::atomic<AttachHandler>& slot : handlers) {
        AttachHandler held = slot.load(std::memory_order_acquire);
        while (held == nullptr) {
            if (slot.compare_exchange_weak(held, handler, std::memory_order_acq_rel)) return true;
        }
        if (held == handler) return false;
    }
    return false;
}

bool Added(AttachHandler handler) {
    for (std::atomic<AttachHandler>& slot : handlers) {
        if (slot.load(std::memory_order_acquire) == handler) return true;
    }
    return false;
}

}  // namespace

bool AddAttachHandler(AttachHandler handler) {
    if (handler == nullptr) return false;
    if (!TakeSlot(handler)) return Added(handler);
    if (!detail::AttachNotificationsArrive()) handler();
    return true;
}

void RemoveAttachHandler(AttachHandler handler) {
    if (handler == nullptr) return;
    for (std::atomic<AttachHandler>& slot : handlers) {
        AttachHandler expected = handler;
        slot.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }
}

void detail::NotifyAttach() {
    for (std::atomic<AttachHandler>& slot : handlers) {
        if (AttachHandler handler = slot.load(std::memory_order_acquire)) handler();
    }
}

}  // namespace qbx::os
