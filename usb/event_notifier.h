#ifndef QBXUSB_EVENT_NOTIFIER_H
#define QBXUSB_EVENT_NOTIFIER_H

// The thread behind FT_SetEventNotification: it waits for bytes arriving on a
// port (edge-triggered, so bytes left unread do not make it spin) and signals
// the caller's D2XX event each time. It never blocks for long on the caller's
// mutex, so stopping it is bounded even when the caller holds that mutex.

#include <memory>
#include <thread>

#include "qbxusb/qbxusb.h"

namespace qbx::usb {

class EventNotifier {
public:
    // Starts the thread for `portDescriptor` (duplicated: the thread keeps its
    // own). Gives null and sets `status` when that is not possible.
    static std::unique_ptr<EventNotifier> Start(int portDescriptor, FT_STATUS& status);

    // Stops the thread, waiting at most kStopWaitMs; a thread that has not
    // ended by then is left to end on its own and signals nothing more.
    ~EventNotifier();
    EventNotifier(const EventNotifier&) = delete;
    EventNotifier& operator=(const EventNotifier&) = delete;

    // The event to signal and the mask (only FT_EVENT_RXCHAR counts). When
    // this returns, no signal of an earlier event is in progress or will come;
    // a new event hears at once of bytes already waiting.
    void SetTarget(DWORD mask, EVENT_HANDLE* event);

    struct State;

private:
    explicit EventNotifier(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace qbx::usb

#endif
