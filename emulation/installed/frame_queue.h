#ifndef QBX_EMULATION_INSTALLED_FRAME_QUEUE_H
#define QBX_EMULATION_INSTALLED_FRAME_QUEUE_H

// A bounded queue of frames from any number of threads to one taker, without
// locks (each slot carries a sequence number that says whose turn it is), so
// a board's send costs one slot claimed, never a lock or an allocation.
// Frames of one thread stay in their order.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "boards/can_controller.h"

namespace qbx::emu {

struct QueuedFrame {
    board::CanFrame frame;
    double timestamp = 0;   // seconds of the calendar clock when it was queued
};

class FrameQueue {
public:
    static constexpr size_t kCapacity = 4096;   // a power of two

    FrameQueue() : slots_(std::make_unique<Slot[]>(kCapacity)) {
        for (size_t i = 0; i < kCapacity; ++i) slots_[i].turn.store(i, std::memory_order_relaxed);
    }

    // Any thread: false when the queue is full.
    bool Push(const QueuedFrame& item) {
        size_t position = pushAt_.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = slots_[position & kMask];
            const size_t turn = slot.turn.load(std::memory_order_acquire);
            const intptr_t ahead = intptr_t(turn) - intptr_t(position);
            if (ahead == 0) {
                if (pushAt_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    slot.item = item;
                    // Sequentially consistent, as the taker's look: a taker
                    // that goes to sleep after its last look is seen asleep.
                    slot.turn.store(position + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (ahead < 0) {
                return false;   // the taker has not freed this slot yet
            } else {
                position = pushAt_.load(std::memory_order_relaxed);
            }
        }
    }

    // The one taker: up to `max` frames in their order; 0 when none waits.
    size_t Take(QueuedFrame* out, size_t max) {
        size_t taken = 0;
        while (taken < max) {
            Slot& slot = slots_[takeAt_ & kMask];
            if (slot.turn.load(std::memory_order_seq_cst) != takeAt_ + 1) break;
            out[taken++] = slot.item;
            slot.turn.store(takeAt_ + kCapacity, std::memory_order_release);
            ++takeAt_;
        }
        return taken;
    }

private:
    static constexpr size_t kMask = kCapacity - 1;
    struct Slot {
        std::atomic<size_t> turn{0};
        QueuedFrame item;
    };

    const std::unique_ptr<Slot[]> slots_;
    alignas(64) std::atomic<size_t> pushAt_{0};
    alignas(64) size_t takeAt_ = 0;   // the taker's own
};

}  // namespace qbx::emu

#endif
