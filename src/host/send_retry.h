#ifndef QBX_HOST_SEND_RETRY_H
#define QBX_HOST_SEND_RETRY_H

// Sending one frame into a transmit queue that may be full: the frame is
// offered again while room is waited for, within a bound, and then refused;
// it never goes out twice and is never dropped silently. The port does the
// sending and the waiting (the SocketCAN controller: its socket and the
// platform's clock; tests: a script), so the rule is tested everywhere.

#include <cstdint>

#include "boards/can_controller.h"

namespace qbx::host {

// One offer of the frame to the queue.
enum class SendAttempt : uint8_t {
    kSent,        // the queue took it
    kQueueFull,   // no room now (ENOBUFS): offer it again after a wait
    kFailed,      // the queue refused it for good
};

struct SendRetryBound {
    uint32_t totalMs;   // waiting for room in all, at most
    uint32_t stepMs;    // one wait for room, at most
};

// Port: SendAttempt TrySend(); uint32_t NowMs() (a millisecond clock that may
// wrap); void WaitForRoom(uint32_t ms) (returns when room may be there, at
// most `ms` later). The frame is offered once more after the last wait.
template <class Port>
board::SendResult SendWithinBound(Port& port, const SendRetryBound& bound) {
    const uint32_t start = port.NowMs();
    for (;;) {
        const SendAttempt attempt = port.TrySend();
        if (attempt == SendAttempt::kSent) return board::SendResult::kSent;
        if (attempt == SendAttempt::kFailed) return board::SendResult::kRefused;
        const uint32_t elapsed = port.NowMs() - start;
        if (elapsed >= bound.totalMs) return board::SendResult::kRefused;
        const uint32_t left = bound.totalMs - elapsed;
        port.WaitForRoom(left < bound.stepMs ? left : bound.stepMs);
    }
}

}  // namespace qbx::host

#endif
