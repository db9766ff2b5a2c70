// The D2XX notification event of Windows: the D2XX library signals a Win32
// event (FT_SetEventNotification takes its HANDLE), and the platform's events
// are Win32 auto-reset events, so the platform event itself is handed over:
// no bridge thread, no copy of the signal.

#include <new>

#include "platform/platform.h"
#include "platform/win32/system_handles.h"

namespace qbx::os {

struct D2xxEvent {
    Handle signal = kNoHandle;
};

D2xxEvent* OpenD2xxEvent() {
    auto* event = new (std::nothrow) D2xxEvent;
    if (event == nullptr) {
        return nullptr;
    }
    event->signal = MakeEvent();
    if (event->signal == kNoHandle) {
        delete event;
        return nullptr;
    }
    return event;
}

void* D2xxEventAddress(D2xxEvent* event) {
    return event == nullptr ? nullptr : win32::ToSystemHandle(event->signal);
}

Handle D2xxEventHandle(D2xxEvent* event) {
    return event == nullptr ? kNoHandle : event->signal;
}

void CloseD2xxEvent(D2xxEvent* event) {
    if (event == nullptr) {
        return;
    }
    CloseHandle(event->signal);
    delete event;
}

}  // namespace qbx::os
