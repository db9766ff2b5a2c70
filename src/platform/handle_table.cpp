#include "platform/handle_table.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

namespace qbx::os::detail {

namespace {

constexpr std::size_t kShardCount = 64;    // a power of two: shard = index % count
constexpr std::size_t kSlotCount = 1024;   // a multiple of kShardCount: a slot's handles share a shard
// Values the table hands out itself are 1, 5, 9, ... (1 modulo 4). Handles that
// the operating system gives out and AddObjectAt enters (Win32 handles) are
// multiples of 4, so the two kinds never meet. Slots and shards are chosen by
// the value without those two tag bits.
constexpr uint64_t kCounterStep = 4;
constexpr unsigned kHandleTagBits = 2;
static_assert(kSlotCount % kShardCount == 0, "the handles of one slot belong to one shard");

// The fast place of a handle: slot handle % kSlotCount, read without a lock.
// A reader counts itself in `readers`, then compares `handle`; a remover
// clears `handle`, then waits until no reader is counted before it drops the
// object (all sequentially consistent), so a reader that matched copies a
// live reference and one that comes later no longer matches. Slots are only
// filled and emptied under their shard's lock.
struct alignas(64) Slot {   // a cache line each: no false sharing between threads
    std::atomic<Handle> handle{kNoHandle};
    std::atomic<int> readers{0};
    std::shared_ptr<Object> object;   // written before `handle` is published
};

// Handles whose slot was taken by another live handle stay in their shard's map.
struct alignas(64) Shard {
    std::mutex lock;
    std::unordered_map<Handle, std::shared_ptr<Object>> objects;
};

class HandleTable {
public:
    Shard& ShardOf(Handle handle) { return shards_[(handle >> kHandleTagBits) % kShardCount]; }
    Slot& SlotOf(Handle handle) { return slots_[(handle >> kHandleTagBits) % kSlotCount]; }
    Handle NextCandidate() {
        for (;;) {
            const auto value = static_cast<Handle>(next_.fetch_add(kCounterStep, std::memory_order_relaxed));
            if (value != kNoHandle && value != kInvalidDevice) {
                return value;
            }
        }
    }

private:
    Shard shards_[kShardCount];
    Slot slots_[kSlotCount];
    std::atomic<uint64_t> next_{1};
};

// Never destroyed: detached threads may still close handles while the process
// runs its exit handlers.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

// Caller holds the shard's lock. True when `handle` is live in slot or map.
bool IsLiveLocked(HandleTable& table, Shard& shard, Handle handle) {
    return table.SlotOf(handle).handle.load() == handle || shard.objects.count(handle) != 0;
}

// Caller holds the shard's lock.
void EnterLocked(HandleTable& table, Shard& shard, Handle handle, std::shared_ptr<Object> object) {
    Slot& slot = table.SlotOf(handle);
    if (slot.handle.load() == kNoHandle) {
        slot.object = std::move(object);
        slot.handle.store(handle);
        return;
    }
    shard.objects.emplace(handle, std::move(object));
}

// Caller holds the shard's lock. Empties the slot once no reader is in it.
std::shared_ptr<Object> TakeFromSlotLocked(Slot& slot) {
    slot.handle.store(kNoHandle);
    while (slot.readers.load() != 0) {
        std::this_thread::yield();   // a reader is copying its reference: nanoseconds
    }
    return std::move(slot.object);
}

}  // namespace

Object::~Object() = default;

Handle AddObject(std::shared_ptr<Object> object) {
    if (!object) {
        return kNoHandle;
    }
    HandleTable& table = Table();
    try {
        for (;;) {
            // A candidate is taken only while its value is not live, which
            // matters once the counter has wrapped around.
            const Handle handle = table.NextCandidate();
            Shard& shard = table.ShardOf(handle);
            std::lock_guard<std::mutex> guard(shard.lock);
            if (!IsLiveLocked(table, shard, handle)) {
                EnterLocked(table, shard, handle, object);
                return handle;
            }
        }
    } catch (const std::bad_alloc&) {
        return kNoHandle;
    }
}

bool AddObjectAt(Handle handle, std::shared_ptr<Object> object) {
    if (!object || handle == kNoHandle || handle == kInvalidDevice) {
        return false;
    }
    HandleTable& table = Table();
    Shard& shard = table.ShardOf(handle);
    try {
        std::lock_guard<std::mutex> guard(shard.lock);
        if (IsLiveLocked(table, shard, handle)) {
            return false;
        }
        EnterLocked(table, shard, handle, std::move(object));
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::shared_ptr<Object> FindObject(Handle handle) {
    if (handle == kNoHandle || handle == kInvalidDevice) {
        return nullptr;
    }
    HandleTable& table = Table();
    Slot& slot = table.SlotOf(handle);
    slot.readers.fetch_add(1);
    if (slot.handle.load() == handle) {
        std::shared_ptr<Object> object = slot.object;
        slot.readers.fetch_sub(1);
        return object;
    }
    slot.readers.fetch_sub(1);
    Shard& shard = table.ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto found = shard.objects.find(handle);
    return found == shard.objects.end() ? nullptr : found->second;
}

std::shared_ptr<Object> RemoveObject(Handle handle) {
    if (handle == kNoHandle || handle == kInvalidDevice) {
        return nullptr;
    }
    HandleTable& table = Table();
    Shard& shard = table.ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
    Slot& slot = table.SlotOf(handle);
    if (slot.handle.load() == handle) {
        return TakeFromSlotLocked(slot);
    }
    auto found = shard.objects.find(handle);
    if (found == shard.objects.end()) {
        return nullptr;
    }
    std::shared_ptr<Object> object = std::move(found->second);
    shard.objects.erase(found);
    return object;
}

}  // namespace qbx::os::detail

namespace qbx::os {

bool CloseHandle(Handle handle) {
    std::shared_ptr<detail::Object> object = detail::RemoveObject(handle);
    if (!object) {
        return false;
    }
    object->OnHandleClosed();
    return true;
}

}  // namespace qbx::os
