#ifndef QBX_HOST_SOCKETCAN_INTERFACE_H
#define QBX_HOST_SOCKETCAN_INTERFACE_H

// The rules for using a Linux CAN interface that every user of one in the
// library shares (the boards' SocketCAN controller and the native CAN
// interface driver): joining the interface at a bit rate and listen-only mode,
// and sending one frame into a transmit queue that may be full.

#include <string>

#include "boards/can_controller.h"
#include "host/send_retry.h"
#include "host/socketcan_mapping.h"
#include "platform/platform.h"

namespace qbx::host {

// What a start asks of the interface.
struct JoinRequest {
    RateSetting rate;                // the asked bit rate and sample point
    bool interfaceRate = false;      // use the rate the interface runs at (none asked)
    bool listenOnly = false;         // the asked listen-only mode ...
    bool modeAsked = false;          // ... when one was asked; else the interface's own
    uint32_t dataBitRate = 0;        // CAN FD: the data phase's rate in bit/s (0: none asked)
};

struct JoinOutcome {
    board::StartResult result = board::StartResult::kFailed;
    // The mode the interface is in afterwards (the asked one, or the
    // interface's own where none was asked).
    bool listenOnly = false;
    // Why it failed, with the command that mends it ("" when it joined).
    std::string problem;
};

// Uses the interface as it is where it already runs at the asked rate and
// mode (and, where one is asked, in FD mode at the asked data bit rate); else
// sets rate and mode and brings it up, which needs CAP_NET_ADMIN
// (without it: the `ip link` command to run). An interface without bit timing
// (vcan) takes any rate and is only brought up where it is down. A controller
// the kernel holds bus-off is restarted where permitted, unless the kernel
// restarts it itself (restart-ms).
JoinOutcome JoinCanInterface(const std::string& name, const JoinRequest& request);

// Offers `frame` to the socket within `bound`: a full transmit queue
// (ENOBUFS) is waited for and the frame offered again, then refused.
board::SendResult SendOnCanSocket(QBXHandle socket, const CanFrame& frame, const SendRetryBound& bound);

}  // namespace qbx::host

#endif
