// The D2XX notification event of Linux, bridged to a platform event.
//
// The D2XX library signals the EVENT_HANDLE's condition while it holds the
// mutex. A bridge thread owns the mutex except while it waits on the
// condition, so no signal falls between two waits; each wake sets the
// platform event (a spurious wake only causes one extra look at the port).
// The flag iVar, which libqbxusb.so sets, is consumed on each wake.

#include <pthread.h>

#include <new>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "qbxusb/qbxusb.h"

namespace qbx::os {

struct D2xxEvent {
    EVENT_HANDLE event;
    Handle signal = kNoHandle;
    bool stop = false;   // guarded by event.eMutex
    std::thread bridge;
};

namespace {

void Bridge(D2xxEvent* owner) {
    EVENT_HANDLE& event = owner->event;
    pthread_mutex_lock(&event.eMutex);
    // A signal given before the first wait is seen through iVar.
    bool woken = event.iVar != 0;
    while (!owner->stop) {
        if (woken) {
            event.iVar = 0;
            SetEvent(owner->signal);
        }
        pthread_cond_wait(&event.eCondVar, &event.eMutex);
        woken = true;
    }
    pthread_mutex_unlock(&event.eMutex);
}

bool InitEvent(EVENT_HANDLE& event) {
    event.iVar = 0;
    if (pthread_mutex_init(&event.eMutex, nullptr) != 0) {
        return false;
    }
    if (pthread_cond_init(&event.eCondVar, nullptr) != 0) {
        pthread_mutex_destroy(&event.eMutex);
        return false;
    }
    return true;
}

void DestroyEvent(EVENT_HANDLE& event) {
    pthread_cond_destroy(&event.eCondVar);
    pthread_mutex_destroy(&event.eMutex);
}

}  // namespace

D2xxEvent* OpenD2xxEvent() {
    D2xxEvent* owner = new (std::nothrow) D2xxEvent;
    if (owner == nullptr) {
        return nullptr;
    }
    owner->signal = MakeEvent();
    if (owner->signal == kNoHandle || !InitEvent(owner->event)) {
        CloseHandle(owner->signal);
        delete owner;
        return nullptr;
    }
    try {
        owner->bridge = std::thread(Bridge, owner);
    } catch (const std::system_error&) {
        DestroyEvent(owner->event);
        CloseHandle(owner->signal);
        delete owner;
        return nullptr;
    }
    return owner;
}

void* D2xxEventAddress(D2xxEvent* event) {
    return event == nullptr ? nullptr : &event->event;
}

Handle D2xxEventHandle(D2xxEvent* event) {
    return event == nullptr ? kNoHandle : event->signal;
}

void CloseD2xxEvent(D2xxEvent* event) {
    if (event == nullptr) {
        return;
    }
    pthread_mutex_lock(&event->event.eMutex);
    event->stop = true;
    pthread_cond_broadcast(&event->event.eCondVar);
    pthread_mutex_unlock(&event->event.eMutex);
    event->bridge.join();
    DestroyEvent(event->event);
    CloseHandle(event->signal);
    delete event;
}

}  // namespace qbx::os
