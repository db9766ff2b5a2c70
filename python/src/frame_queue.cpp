/*
 * Passes frames from driver threads to Python through a deque, with one mutex guarding frames,
 * filters, drop count and flags. Push filters before it checks for room, so an unwanted frame is
 * never counted as lost. Every change to the deque keeps lastIsOverflow_ true to its newest entry.
 */
#include "frame_queue.h"

#include <chrono>

#include "frame_conversion.h"

namespace qbx::python {

bool MatchesFilters(const std::vector<FrameFilter>& filters, const QueuedFrame& frame) {
    if (filters.empty()) return true;
    for (const FrameFilter& filter : filters) {
        if (filter.checkExtended && filter.extended != frame.extended) continue;
        // With canId 0x120 and mask 0x7F0, id 0x125 differs only in bits the mask ignores (0x005),
        // so it matches.
        if (((filter.canId ^ frame.id) & filter.mask) == 0) return true;
    }
    return false;
}

void FrameQueue::Push(const QueuedFrame& frame) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_ || !MatchesFilters(filters_, frame)) return;
        if (frames_.size() < capacity_) {
            frames_.push_back(frame);
            lastIsOverflow_ = false;
        } else {
            ++dropped_;
            // With capacity 2 and two frames waiting, a third adds the overflow frame and a fourth
            // is only counted.
            if (lastIsOverflow_) return;
            frames_.push_back(RxOverflowFrame(frame.timestamp));
            lastIsOverflow_ = true;
        }
    }
    ready_.notify_one();
}

void FrameQueue::MoveOutLocked(size_t max, std::vector<QueuedFrame>& out) {
    while (max > 0 && !frames_.empty()) {
        out.push_back(frames_.front());
        frames_.pop_front();
        --max;
    }
    if (frames_.empty()) lastIsOverflow_ = false;
}

bool FrameQueue::Take(double timeoutSeconds, size_t max, std::vector<QueuedFrame>& out) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeoutSeconds < 0) {
        ready_.wait(lock, [this] { return ReadyLocked(); });
    } else if (!ReadyLocked()) {
        // A zero time-out makes this a poll.
        ready_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds),
                        [this] { return ReadyLocked(); });
    }
    MoveOutLocked(max, out);
    // Frames still queued at closing are handed out even though the result is false.
    return !closed_;
}

void FrameQueue::SetFilters(std::vector<FrameFilter> filters) {
    std::lock_guard<std::mutex> lock(mutex_);
    filters_ = std::move(filters);
    std::erase_if(frames_, [this](const QueuedFrame& f) { return !MatchesFilters(filters_, f); });
    // Erasing may remove the newest entry or expose an older overflow frame, so the flag is worked
    // out afresh.
    lastIsOverflow_ = !frames_.empty() && frames_.back().overflow;
}

void FrameQueue::Close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so a waiter cannot miss it between its check and its sleep.
        closed_ = true;
    }
    ready_.notify_all();
}

uint64_t FrameQueue::Dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

size_t FrameQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

}  // namespace qbx::python
