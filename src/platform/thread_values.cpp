// The slots of the per-thread values and their cleanups.
#include "platform/thread_values.h"

#include <atomic>
#include <mutex>

namespace qbx::os {

namespace {

std::atomic<int> slotCount{0};
std::atomic<ThreadValueCleanup> cleanups[kMaxThreadSlots] = {};

bool KnownSlot(int slot) {
    return slot >= 0 && slot < kMaxThreadSlots && slot < slotCount.load(std::memory_order_acquire);
}

}  // namespace

int MakeThreadSlot(ThreadValueCleanup cleanup) {
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const int slot = slotCount.load(std::memory_order_relaxed);
    if (slot >= kMaxThreadSlots) return kNoThreadSlot;
    // The cleanup is in place before the slot is known: a value can only be
    // set in a known slot, so no thread ends with a value whose cleanup is unset.
    cleanups[slot].store(cleanup, std::memory_order_relaxed);
    slotCount.store(slot + 1, std::memory_order_release);
    return slot;
}

void* ThreadValue(int slot) {
    if (!KnownSlot(slot)) return nullptr;
    const detail::ThreadValues* table = detail::CurrentThreadValues(false);
    return table != nullptr ? table->values[slot] : nullptr;
}

bool SetThreadValue(int slot, void* value) {
    if (!KnownSlot(slot)) return false;
    detail::ThreadValues* table = detail::CurrentThreadValues(value != nullptr);
    if (table == nullptr) return value == nullptr;
    table->values[slot] = value;
    return true;
}

void detail::RunThreadCleanups(ThreadValues* table) {
    for (int slot = 0; slot < kMaxThreadSlots; ++slot) {
        void* value = table->values[slot];
        table->values[slot] = nullptr;
        const ThreadValueCleanup cleanup = cleanups[slot].load(std::memory_order_acquire);
        if (value != nullptr && cleanup != nullptr) cleanup(value);
    }
}

}  // namespace qbx::os
