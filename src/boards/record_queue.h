#ifndef QBX_BOARDS_RECORD_QUEUE_H
#define QBX_BOARDS_RECORD_QUEUE_H

// The bounded queue of records a board holds for its driver: a ring allocated
// once. The last slot is kept for one overrun record: when the queue is full,
// the record that does not fit is dropped and, unless the last record queued
// is already an overrun record, an overrun record takes the last slot. So
// every run of dropped records is reported right before it, whenever the
// driver takes the records (the producer alone decides, without a flag the
// consumer would have to clear in step with the head).
//
// Threads: one producer and one consumer at a time, without a lock between
// them (the board serialises the producers among themselves and the
// consumers among themselves). The producer publishes a record by advancing
// `tail_`, the consumer frees slots by advancing `head_`; both only grow, and
// their difference is the number of records waiting. Size and Empty may be
// read by any thread (a snapshot). Clear needs both sides held.
//
// The tail is stored and read in sequentially consistent order, so a board
// can pair it with a flag of its own (the driver's arming): a thread that
// writes the flag and then reads the tail, and one that advances the tail and
// then reads the flag, cannot both miss the other's write.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pcan_records.h"

namespace qbx::board {

class RecordQueue {
public:
    // Room for at least two records (one of them the overrun slot).
    explicit RecordQueue(size_t capacity)
        : capacity_(std::max<size_t>(capacity, 2)), ring_(RingSize(capacity_)), mask_(ring_.size() - 1) {}

    enum class Outcome { kQueued, kOverrun, kDropped };

    // Producer side. `overrun` is the record to store when `record` does not fit.
    Outcome Push(const PcanRecord& record, const PcanRecord& overrun) {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        // The head as last seen: the consumer only advances it, so the room
        // it gives is there; it is read again only when the queue looks full.
        if (size_t(tail - knownHead_) + 1 < capacity_) {
            Store(tail, record);
            return Outcome::kQueued;
        }
        knownHead_ = head_.load(std::memory_order_acquire);
        const size_t size = size_t(tail - knownHead_);
        if (size + 1 < capacity_) {
            Store(tail, record);
            return Outcome::kQueued;
        }
        dropped_.store(dropped_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        // Normal records leave the last slot free, so it is free here unless
        // the last record queued is the overrun record, which then covers
        // this drop too.
        if (!lastWasOverrun_ && size < capacity_) {
            StoreOverrun(tail, overrun);
            return Outcome::kOverrun;
        }
        return Outcome::kDropped;
    }

    // Consumer side. Takes up to `max` records, oldest first, into `out`
    // (32 bytes each).
    size_t Pop(uint8_t* out, size_t max) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        const size_t n = std::min(max, size_t(tail_.load(std::memory_order_seq_cst) - head));
        for (size_t i = 0; i < n; ++i) {
            const PcanRecord& r = ring_[(head + i) & mask_];
            std::copy(r.begin(), r.end(), out + i * pcan::kRecordSize);
        }
        if (n > 0) head_.store(head + n, std::memory_order_release);
        return n;
    }

    // Both sides held: forgets every record waiting.
    void Clear() {
        knownHead_ = tail_.load(std::memory_order_relaxed);
        head_.store(knownHead_, std::memory_order_release);
        lastWasOverrun_ = false;
    }

    size_t Size() const {
        // The head first: read the other way round, a consumer running in
        // between could make the head pass the tail read before it.
        const uint64_t head = head_.load(std::memory_order_acquire);
        return size_t(tail_.load(std::memory_order_seq_cst) - head);
    }
    size_t Capacity() const { return capacity_; }
    bool Empty() const { return Size() == 0; }
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

private:
    // A power of two at least `capacity`, so a slot index is a mask.
    static size_t RingSize(size_t capacity) {
        size_t size = 2;
        while (size < capacity) size *= 2;
        return size;
    }

    void Store(uint64_t tail, const PcanRecord& record) {
        lastWasOverrun_ = false;
        Publish(tail, record);
    }
    void StoreOverrun(uint64_t tail, const PcanRecord& overrun) {
        lastWasOverrun_ = true;
        Publish(tail, overrun);
    }
    void Publish(uint64_t tail, const PcanRecord& record) {
        ring_[tail & mask_] = record;
        tail_.store(tail + 1, std::memory_order_seq_cst);
    }

    const size_t capacity_;
    std::vector<PcanRecord> ring_;
    const uint64_t mask_;
    // Producer and consumer indexes on lines of their own.
    alignas(64) std::atomic<uint64_t> tail_{0};
    uint64_t knownHead_ = 0;        // the producer's copy of head_
    bool lastWasOverrun_ = false;   // the producer's: the last record queued is the overrun record
    alignas(64) std::atomic<uint64_t> head_{0};
    alignas(64) std::atomic<uint64_t> dropped_{0};   // written by the producer only
};

}  // namespace qbx::board

#endif
