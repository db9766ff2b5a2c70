#include "support/request_ledger.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>

namespace qbx::test {
namespace {

// Each request's storage starts with the ledger's address.
constexpr size_t kHeader = alignof(std::max_align_t);
// A whole alignment unit is reserved, more than a pointer may need, so that the object behind it
// stays aligned.
static_assert(kHeader >= sizeof(RequestLedger*));

void* Block(void* object) { return static_cast<unsigned char*>(object) - kHeader; }

// What a destroyed request leaves behind: a request whose destruction counts
// again, and whose storage stays with the ledger.
class Tombstone : public CCANRequest {
public:
    Tombstone() : CCANRequest(0, 0, 0, 0, nullptr, 0) {}
    ~Tombstone() override { RequestLedger::Of(this)->CountDestruction(this); }
    // Runs after the destructor has counted, and leaves a fresh object for the next virtual
    // delete: three deletes of one frame give a count of 3.
    static void operator delete(void* object) noexcept { new (object) Tombstone(); }
};

class LedgerFrame : public CCANRequest {
public:
    LedgerFrame(uint32_t id, char len, uint8_t* data, char ext)
        : CCANRequest(0, id, 0, len, data, ext) {}
    ~LedgerFrame() override { RequestLedger::Of(this)->CountDestruction(this); }

    static void* operator new(size_t size, RequestLedger& ledger) { return ledger.Allocate(size); }
    static void operator delete(void* object, RequestLedger& ledger) noexcept { ledger.Release(object); }
    static void operator delete(void* object) noexcept {
        RequestLedger* ledger = RequestLedger::Of(object);
        new (object) Tombstone();
        ledger->Settle(object);   // the last touch of the ledger by the destroying thread
    }
};

static_assert(sizeof(Tombstone) <= sizeof(LedgerFrame));

}  // namespace

RequestLedger::~RequestLedger() {
    // Frees raw memory without running destructors, so frames still live are not counted as
    // destroyed.
    for (void* block : storage_) ::operator delete(block);
}

CCANRequest* RequestLedger::NewFrame(uint32_t id, char len, uint8_t* data, char ext) {
    CCANRequest* frame = new (*this) LedgerFrame(id, len, data, ext);
    std::lock_guard<std::mutex> lock(mutex_);
    destructions_[frame] = 0;
    return frame;
}

CCANRequest* RequestLedger::NewFilledFrame(uint32_t id, char len, char ext) {
    uint8_t data[sizeof(CRequest::dataArea)] = {};   // room for any len the constructor copies
    std::copy(std::begin(kFill), std::end(kFill), data);
    return NewFrame(id, len, data, ext);
}

size_t RequestLedger::Created() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destructions_.size();
}

size_t RequestLedger::Live() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(destructions_.begin(), destructions_.end(),
                         [](const auto& entry) { return entry.second == 0; });
}

size_t RequestLedger::Destructions(const CCANRequest* request) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = destructions_.find(request);
    return it == destructions_.end() ? 0 : it->second;
}

size_t RequestLedger::DestroyedMoreThanOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(destructions_.begin(), destructions_.end(),
                         [](const auto& entry) { return entry.second > 1; });
}

void* RequestLedger::Allocate(size_t size) {
    void* block = ::operator new(kHeader + std::max(size, sizeof(Tombstone)));
    *static_cast<RequestLedger**>(block) = this;
    std::lock_guard<std::mutex> lock(mutex_);
    storage_.push_back(block);
    return static_cast<unsigned char*>(block) + kHeader;
}

void RequestLedger::Release(void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken off the list before it is freed, or the ledger's destructor would free it again.
    storage_.erase(std::remove(storage_.begin(), storage_.end(), Block(object)), storage_.end());
    ::operator delete(Block(object));
}

void RequestLedger::CountDestruction(const void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++destructions_[object];
}

void RequestLedger::Settle(const void* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    settled_.insert(object);
    settledChanged_.notify_all();   // under the lock: the waiter cannot free the ledger before it is done
}

bool RequestLedger::WaitForDestruction(const CCANRequest* request, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return settledChanged_.wait_for(lock, timeout, [&] { return settled_.count(request) != 0; });
}

RequestLedger* RequestLedger::Of(const void* object) {
    return *static_cast<RequestLedger* const*>(Block(const_cast<void*>(object)));
}

}  // namespace qbx::test
