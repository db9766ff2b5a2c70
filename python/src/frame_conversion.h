#ifndef QBXL2_PYTHON_FRAME_CONVERSION_H
#define QBXL2_PYTHON_FRAME_CONVERSION_H

// The library's requests as python-can frames, through the same conversion
// the qbx tool logs with (tools/log/request_frames.h): classic frames keep at
// most 8 data bytes, CAN FD frames up to 64 with their flags, error reports become SocketCAN error frames (error classes in
// the identifier, details in the data bytes) where they are error events as
// SocketCAN reports them (no frame for a board's "error active" while the bus
// was active), and time stamps become seconds since the epoch (requests
// without a stamp are placed on the drivers' clock by the last stamped one).

#include <mutex>

#include <qbxl2/requests.h>

#include "frame_queue.h"
#include "request_frames.h"

namespace qbx::python {

class FrameConversion {
public:
    // Both may run on several driver threads at once.
    QueuedFrame Frame(const CCANRequest& request);
    // False when the report is no error event.
    bool ErrorFrame(const CErrRequest& report, QueuedFrame* frame);

private:
    log::LogTime TimeOf(const CRequest& request);   // with mutex_ held

    std::mutex mutex_;
    log::TimeAligner aligner_;
    log::ErrorEvents events_;
};

// The frame that stands for frames the receive queue had no room for:
// SocketCAN's receive overflow.
QueuedFrame RxOverflowFrame(double timestamp);
// The error frame of one error report's eight data bytes (tests).
QueuedFrame ErrorFrameOfReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]);

}  // namespace qbx::python

#endif
