#ifndef QBX_BOARDS_RECORD_QUEUE_H
#define QBX_BOARDS_RECORD_QUEUE_H

// The bounded queue of records a board holds for its driver: a ring allocated
// once. The last slot is kept for one overrun record: when the queue is full,
// the record that does not fit is dropped and, once until the driver makes room
// again, an overrun record takes the last slot. Not thread-safe: the board
// guards it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcan_records.h"

namespace qbx::board {

class RecordQueue {
public:
    // Room for at least two records (one of them the overrun slot).
    explicit RecordQueue(size_t capacity) : ring_(std::max<size_t>(capacity, 2)) {}

    enum class Outcome { kQueued, kOverrun, kDropped };

    // `overrun` is the record to store when `record` does not fit.
    Outcome Push(const PcanRecord& record, const PcanRecord& overrun) {
        if (size_ + 1 < ring_.size()) {
            Store(record);
            return Outcome::kQueued;
        }
        if (!overrunQueued_ && size_ < ring_.size()) {
            Store(overrun);
            overrunQueued_ = true;
            ++dropped_;
            return Outcome::kOverrun;
        }
        ++dropped_;
        return Outcome::kDropped;
    }

    // Takes up to `max` records, oldest first, into `out` (32 bytes each).
    size_t Pop(uint8_t* out, size_t max) {
        size_t n = std::min(max, size_);
        for (size_t i = 0; i < n; ++i) {
            const PcanRecord& r = ring_[(head_ + i) % ring_.size()];
            std::copy(r.begin(), r.end(), out + i * pcan::kRecordSize);
        }
        head_ = (head_ + n) % ring_.size();
        size_ -= n;
        if (n > 0) {
            overrunQueued_ = false;
        }
        return n;
    }

    void Clear() {
        head_ = 0;
        size_ = 0;
        overrunQueued_ = false;
    }

    size_t Size() const { return size_; }
    size_t Capacity() const { return ring_.size(); }
    bool Empty() const { return size_ == 0; }
    uint64_t Dropped() const { return dropped_; }

private:
    void Store(const PcanRecord& record) {
        ring_[(head_ + size_) % ring_.size()] = record;
        ++size_;
    }

    std::vector<PcanRecord> ring_;
    size_t head_ = 0;
    size_t size_ = 0;
    bool overrunQueued_ = false;
    uint64_t dropped_ = 0;
};

}  // namespace qbx::board

#endif
