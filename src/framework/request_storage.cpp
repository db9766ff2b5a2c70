// Storage for the request classes: a bounded cache of equal blocks per thread
// in front of the heap.
//
// Every block carries a small header that says whether it has the cache's
// block size; blocks of that size may be cached by any thread, whichever
// thread made them. A thread keeps at most kCachedBlocks blocks, so a thread
// that only destroys requests (an application deleting kept frames) gives the
// surplus back to the heap at once. A thread's cache is emptied when the
// thread ends (a per-thread value of the platform layer, whose cleanup runs
// on the ending thread).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include <qbxl2/requests.h>

#include "framework/request_storage.h"
#include "platform/platform.h"

namespace {

// Room for the largest request class of the library with space to spare for a
// derived class that adds a few fields.
constexpr std::size_t kLargestRequest = sizeof(CCANRequest) > sizeof(CAutoBaudRequest)
                                            ? sizeof(CCANRequest)
                                            : sizeof(CAutoBaudRequest);
constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
constexpr std::size_t kBlockPayload = (kLargestRequest + 64 + kHeaderSize - 1) / kHeaderSize * kHeaderSize;
constexpr std::size_t kBlockSize = kHeaderSize + kBlockPayload;
constexpr int kCachedBlocks = qbx::kCachedRequestBlocks;
constexpr uint32_t kCachedKind = 0x51425243;    // a block of kBlockSize
constexpr uint32_t kHeapKind = 0x51424850;      // any other size, heap only

struct BlockHeader {
    uint32_t kind;
};
static_assert(sizeof(BlockHeader) <= kHeaderSize, "the header fits its room");

struct FreeBlock {
    FreeBlock* next;
};

class BlockCache {
public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        while (head_ != nullptr) ::operator delete(Pop());
    }
    void* Pop() {
        FreeBlock* block = head_;
        if (block == nullptr) return nullptr;
        head_ = block->next;
        --count_;
        return block;
    }
    int Count() const { return count_; }
    bool Push(void* raw) {
        if (count_ >= kCachedBlocks) return false;
        FreeBlock* block = static_cast<FreeBlock*>(raw);
        block->next = head_;
        head_ = block;
        ++count_;
        return true;
    }

private:
    FreeBlock* head_ = nullptr;
    int count_ = 0;
};

// The calling thread's cache once found, so that the common case is one read
// of a per-thread pointer; cleared when the cache is destroyed (on the ending
// thread), after which the slow path below answers.
thread_local BlockCache* tKnownCache = nullptr;

void DestroyCache(void* cache) {
    if (tKnownCache == cache) tKnownCache = nullptr;
    static_cast<BlockCache*>(cache)->~BlockCache();
    std::free(cache);
}

// The calling thread's cache, made on first use; null while the thread is
// ending, after its cache was destroyed (requests destroyed by later
// thread-exit code go to the heap), or when no cache can be had. The cache
// itself comes from malloc: it is no request, and an allocation failure meant
// for a request must not hit it.
BlockCache* ThreadCache() noexcept {
    if (BlockCache* known = tKnownCache) return known;
    static const int slot = qbx::os::MakeThreadSlot(&DestroyCache);
    if (void* cache = qbx::os::ThreadValue(slot)) return tKnownCache = static_cast<BlockCache*>(cache);
    void* raw = std::malloc(sizeof(BlockCache));
    if (raw == nullptr) return nullptr;
    BlockCache* cache = new (raw) BlockCache;
    if (!qbx::os::SetThreadValue(slot, cache)) {
        DestroyCache(cache);
        return nullptr;
    }
    return tKnownCache = cache;
}

void* Payload(void* raw, uint32_t kind) {
    static_cast<BlockHeader*>(raw)->kind = kind;
    return static_cast<unsigned char*>(raw) + kHeaderSize;
}

void* AllocateBlock(std::size_t size) noexcept {
    if (size > kBlockPayload) {
        if (size > SIZE_MAX - kHeaderSize) return nullptr;
        void* raw = ::operator new(kHeaderSize + size, std::nothrow);
        return raw ? Payload(raw, kHeapKind) : nullptr;
    }
    BlockCache* cache = ThreadCache();
    void* raw = cache ? cache->Pop() : nullptr;
    if (raw == nullptr) raw = ::operator new(kBlockSize, std::nothrow);
    return raw ? Payload(raw, kCachedKind) : nullptr;
}

void ReleaseBlock(void* block) noexcept {
    if (block == nullptr) return;
    void* raw = static_cast<unsigned char*>(block) - kHeaderSize;
    if (static_cast<BlockHeader*>(raw)->kind == kCachedKind) {
        BlockCache* cache = ThreadCache();
        if (cache && cache->Push(raw)) return;
    }
    ::operator delete(raw);
}

}  // namespace

int qbx::CachedRequestBlocks() {
    const BlockCache* cache = ThreadCache();
    return cache ? cache->Count() : 0;
}

void* CRequest::operator new(std::size_t size) {
    void* block = AllocateBlock(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* CRequest::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateBlock(size);
}

void CRequest::operator delete(void* block) noexcept { ReleaseBlock(block); }

void CRequest::operator delete(void* block, const std::nothrow_t&) noexcept { ReleaseBlock(block); }
