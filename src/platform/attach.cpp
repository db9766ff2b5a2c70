// The installed attach handler (attach.h).
#include "platform/attach.h"

#include <atomic>

namespace qbx::os {

namespace {

std::atomic<AttachHandler> installedHandler{nullptr};

}  // namespace

void SetAttachHandler(AttachHandler handler) {
    installedHandler.store(handler, std::memory_order_release);
    if (handler != nullptr && !detail::AttachNotificationsArrive()) {
        handler();
    }
}

void detail::NotifyAttach() {
    // The single load into a local keeps a concurrent SetAttachHandler(nullptr) from clearing the
    // pointer between the test and the call.
    if (AttachHandler handler = installedHandler.load(std::memory_order_acquire)) {
        handler();
    }
}

}  // namespace qbx::os
