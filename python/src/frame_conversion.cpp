/*
 * Builds queued frames in two steps: the log layer turns a request or report into a log frame,
 * then FromLogFrame copies that into the form Python takes. Frame and ErrorFrame share one clock
 * aligner, so a stamped request of either kind helps place unstamped ones of both. RxOverflowFrame
 * skips the log step and fills in its frame directly.
 */
#include "frame_conversion.h"

#include <algorithm>
#include <cstring>

#include "socketcan_frame.h"

namespace qbx::python {
namespace {

namespace sc = log::socketcan;

constexpr double kMicrosPerSecond = 1e6;

QueuedFrame FromLogFrame(const log::LogFrame& f) {
    QueuedFrame frame;
    // Dividing by a double keeps the fraction: 12 s and 500000 us give 12.5.
    frame.timestamp = static_cast<double>(f.time.seconds) + f.time.micros / kMicrosPerSecond;
    frame.id = f.id;
    frame.extended = f.ext;
    frame.remote = f.rtr;
    frame.error = f.error;
    frame.fd = f.fd;
    frame.brs = f.brs;
    frame.esi = f.esi;
    // A classic frame's length code (a remote frame's is kept), an FD frame's bytes.
    frame.length = f.fd ? static_cast<uint8_t>(f.WireLength()) : std::min<uint8_t>(f.dlc, sizeof frame.data);
    static_assert(sizeof frame.data == sizeof f.data, "a queued frame holds every byte of a frame");
    std::memcpy(frame.data, f.data, sizeof frame.data);
    return frame;
}

}  // namespace

log::LogTime FrameConversion::TimeOf(const CRequest& request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    if (log::StampedTime(request, &stamp)) {
        // Teaches the aligner how this stamp relates to the host clock, which later unstamped
        // requests rely on.
        aligner_.Stamped(stamp, now);
        return stamp;
    }
    return aligner_.Unstamped(now);
}

QueuedFrame FrameConversion::Frame(const CCANRequest& request) {
    log::LogTime time;
    {
        // Only the aligner needs the lock, so the conversion below runs outside it.
        std::lock_guard<std::mutex> lock(mutex_);
        time = TimeOf(request);
    }
    QueuedFrame frame = FromLogFrame(log::FrameFor(request, time));
    frame.received = request.direction != QBX_DIRECTION_TX;
    return frame;
}

bool FrameConversion::ErrorFrame(const CErrRequest& report, QueuedFrame* frame) {
    log::LogFrame logged;
    // Held for the whole call, since events_ carries state between reports just as the aligner
    // does.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!events_.Take(report, TimeOf(report), &logged)) return false;
    *frame = FromLogFrame(logged);
    return true;
}

QueuedFrame RxOverflowFrame(double timestamp) {
    QueuedFrame frame;
    frame.error = true;
    frame.timestamp = timestamp;
    frame.id = sc::kErrCrtl;
    frame.length = sc::kErrorFrameBytes;
    frame.data[sc::kErrCrtlByte] = sc::kCrtlRxOverflow;
    frame.overflow = true;
    return frame;
}

QueuedFrame ErrorFrameOfReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE]) {
    return FromLogFrame(log::ErrorFrameFor(report));
}

}  // namespace qbx::python
