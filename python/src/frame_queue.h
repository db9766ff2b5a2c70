#ifndef QBXL2_PYTHON_FRAME_QUEUE_H
#define QBXL2_PYTHON_FRAME_QUEUE_H

// The queue between a device's driver threads and Python. Hooks push frames
// under a mutex (no Python state, no GIL); the Python side takes whole batches
// with the GIL released. The queue is bounded: a frame that finds it full is
// counted and dropped, and an overflow error frame takes the place of the
// frames lost there (one for a run of lost frames; it may exceed the bound by
// one), so no loss goes unreported.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace qbx::python {

// One frame as python-can sees it; error frames carry SocketCAN's error-class
// bits in `id` and its data bytes.
struct QueuedFrame {
    double timestamp = 0;       // seconds since the epoch
    uint32_t id = 0;
    uint8_t length = 0;         // data bytes (remote frames: the requested length)
    uint8_t data[64] = {};      // a CAN FD frame carries up to 64
    bool extended = false;
    bool remote = false;
    bool fd = false;            // a CAN FD frame, with its bit-rate switch and error state indicator
    bool brs = false;
    bool esi = false;
    bool error = false;
    bool received = true;       // false: a frame this device sent (echo)
    bool overflow = false;      // stands for frames the queue had no room for
};

// One python-can filter: matches when (canId ^ id) & mask == 0 and, when
// `checkExtended`, the frame's format equals `extended`.
struct FrameFilter {
    uint32_t canId = 0;
    uint32_t mask = 0;
    bool checkExtended = false;
    bool extended = false;
};

// python-can's matching (BusABC._matches_filters): no filters match all;
// error frames are filtered like any frame, by their id.
bool MatchesFilters(const std::vector<FrameFilter>& filters, const QueuedFrame& frame);

class FrameQueue {
public:
    explicit FrameQueue(size_t capacity) : capacity_(capacity) {}

    // From the driver threads: filtered here, so Python never sees a frame
    // it would drop.
    void Push(const QueuedFrame& frame);
    // Waits up to `timeoutSeconds` (negative: without limit) for frames and
    // moves up to `max` of them into `out`; returns at once when closed.
    // Returns false once the queue is closed.
    bool Take(double timeoutSeconds, size_t max, std::vector<QueuedFrame>& out);
    // Frames already queued are matched again: python-can matches every
    // frame against the filters in force when it is received.
    void SetFilters(std::vector<FrameFilter> filters);
    // Wakes every waiter; later Takes return at once.
    void Close();
    uint64_t Dropped();
    size_t Size();

private:
    bool ReadyLocked() const { return closed_ || !frames_.empty(); }
    void MoveOutLocked(size_t max, std::vector<QueuedFrame>& out);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<QueuedFrame> frames_;
    std::vector<FrameFilter> filters_;
    size_t capacity_;
    uint64_t dropped_ = 0;
    bool lastIsOverflow_ = false;   // the newest queued frame is an overflow frame
    bool closed_ = false;
};

}  // namespace qbx::python

#endif
