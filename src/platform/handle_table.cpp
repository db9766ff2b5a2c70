#include "platform/handle_table.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <unordered_map>

namespace qbx::os::detail {

namespace {

constexpr std::size_t kShardCount = 64;   // a power of two
// Values the table hands out itself are 1, 5, 9, ... (1 modulo 4). Handles that
// the operating system gives out and AddObjectAt enters (Win32 handles) are
// multiples of 4, so the two kinds never meet.
constexpr uint64_t kCounterStep = 4;
constexpr unsigned kHandleTagBits = 2;

struct alignas(64) Shard {
    std::mutex lock;
    std::unordered_map<Handle, std::shared_ptr<Object>> objects;
};

class HandleTable {
public:
    Shard& ShardOf(Handle handle) { return shards_[(handle >> kHandleTagBits) % kShardCount]; }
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
    std::atomic<uint64_t> next_{1};
};

// Never destroyed: detached threads may still close handles while the process
// runs its exit handlers.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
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
            if (shard.objects.try_emplace(handle, object).second) {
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
    Shard& shard = Table().ShardOf(handle);
    try {
        std::lock_guard<std::mutex> guard(shard.lock);
        return shard.objects.try_emplace(handle, std::move(object)).second;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::shared_ptr<Object> FindObject(Handle handle) {
    if (handle == kNoHandle || handle == kInvalidDevice) {
        return nullptr;
    }
    Shard& shard = Table().ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
    auto found = shard.objects.find(handle);
    return found == shard.objects.end() ? nullptr : found->second;
}

std::shared_ptr<Object> RemoveObject(Handle handle) {
    if (handle == kNoHandle || handle == kInvalidDevice) {
        return nullptr;
    }
    Shard& shard = Table().ShardOf(handle);
    std::lock_guard<std::mutex> guard(shard.lock);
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
