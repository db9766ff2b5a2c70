#ifndef QBX_TESTS_SUPPORT_REQUEST_LEDGER_H
#define QBX_TESTS_SUPPORT_REQUEST_LEDGER_H

// Follows the requests a test hands to the library: how often each one was
// destroyed and how many are still alive. A request's storage stays with the
// ledger until the ledger goes, and a destroyed request leaves a tombstone
// that counts any further destruction, so a request destroyed twice (a driver
// that deletes it and still answers -14, after which the facade deletes it as
// well) is counted instead of corrupting the heap.
//
// Destroy every request the ledger made (or let the library do so) before the
// ledger goes: its storage is freed with it. Thread-safe.

#include <qbxl2/requests.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace qbx::test {

class RequestLedger {
public:
    RequestLedger() = default;
    ~RequestLedger();
    RequestLedger(const RequestLedger&) = delete;
    RequestLedger& operator=(const RequestLedger&) = delete;

    // A standard or extended frame on the heap, as an application makes one
    // for Send(CCANRequest*); `len` bytes are copied from `data`.
    CCANRequest* NewFrame(uint32_t id, char len, uint8_t* data, char ext = 0);
    // The same with the first `len` of kFill as data bytes.
    CCANRequest* NewFilledFrame(uint32_t id, char len, char ext = 0);
    static constexpr uint8_t kFill[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

    size_t Created() const;
    size_t Live() const;                            // made and not yet destroyed
    size_t Destructions(const CCANRequest* request) const;
    size_t DestroyedMoreThanOnce() const;
    // Waits until `request` was destroyed and its storage given back to the
    // ledger (a driver may destroy it on a thread of its own, after a hook
    // declined its echo); false at the time-out.
    bool WaitForDestruction(const CCANRequest* request, std::chrono::milliseconds timeout) const;

    // For the request classes.
    void* Allocate(size_t size);
    void Release(void* object);                     // a constructor failed
    void CountDestruction(const void* object);
    void Settle(const void* object);                // its storage holds a tombstone now
    static RequestLedger* Of(const void* object);

private:
    mutable std::mutex mutex_;
    std::vector<void*> storage_;
    std::map<const void*, size_t> destructions_;    // every request made, by address
    std::set<const void*> settled_;                 // destroyed and its storage a tombstone
    mutable std::condition_variable settledChanged_;
};

}  // namespace qbx::test

#endif
