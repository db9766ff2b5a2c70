// StopDevice with the calls in flight: destroy now, or leave the driver to the
// last call that runs on it (call_gate.h).
#include "facade/call_gate.h"

#include <new>

#include "core/life_guard.h"
#include "facade/facade_driver.h"
#include "platform/platform.h"

namespace qbx {
namespace {

// How often a StopDevice outside a hook looks whether the deferred stop ended.
constexpr uint32_t kDeferredStopPollMs = 1;

// After this no dispatcher offers the driver's requests to the facade.
void CutOffFromFacade(CZelmorCANDevice* driver) {
    std::atomic_ref<CCANDevice*>(driver->parent).store(nullptr, std::memory_order_seq_cst);
}

}  // namespace

thread_local DeviceCall* DeviceCall::current_ = nullptr;

CallGateBlock* CallGate::NewBlock() { return new (std::nothrow) CallGateBlock; }

void CallGate::ReleaseBlock(CCANDevice& facade) {
    CallGateBlock* block = facade.callGate;
    facade.callGate = nullptr;
    if (!block) return;
    const uint32_t before = block->word.fetch_and(~CallGateBlock::kFacadeAlive, std::memory_order_seq_cst);
    if (before == CallGateBlock::kFacadeAlive) delete block;   // no call inside, no stop pending
}

void CallGate::Stop(CCANDevice& facade) {
    CallGateBlock* block = facade.callGate;
    if (CZelmorCANDevice* driver = TakeDriver(facade)) {
        // A hook on the caller's thread runs inside that thread's own call.
        DeviceCall* own = DeviceCall::OwnCall(facade);
        if (!block || !Defer(block, driver, own ? 1 : 0)) {
            if (own) own->LeaveCount();
            // The driver's destructor stops its threads before anything else;
            // called on one of them (from a hook), it does not wait for itself.
            delete driver;
        }
    }
    if (block && !LifeGuard::Active()) WaitForDeferredStop(block);
}

bool CallGate::Defer(CallGateBlock* block, CZelmorCANDevice* driver, uint32_t own) {
    block->parked.store(driver, std::memory_order_relaxed);
    uint32_t seen = block->word.load(std::memory_order_seq_cst);
    do {
        if ((seen & CallGateBlock::kCallCount) == own) {
            block->parked.store(nullptr, std::memory_order_relaxed);
            return false;
        }
    } while (!block->word.compare_exchange_weak(seen, seen | CallGateBlock::kStopPending, std::memory_order_seq_cst));
    CutOffFromFacade(driver);
    return true;
}

void CallGate::FinishDeferredStop(CallGateBlock* block) {
    // Calls that came after the stop may end here too; only the one that
    // takes the parked driver destroys it.
    CZelmorCANDevice* driver = block->parked.exchange(nullptr, std::memory_order_acq_rel);
    if (!driver) return;
    delete driver;
    const uint32_t before = block->word.fetch_and(~CallGateBlock::kStopPending, std::memory_order_seq_cst);
    // The facade went while the stop was pending and no call is inside.
    if (before == CallGateBlock::kStopPending) delete block;
}

void CallGate::WaitForDeferredStop(CallGateBlock* block) {
    while (block->word.load(std::memory_order_acquire) & CallGateBlock::kStopPending) {
        os::Sleep(kDeferredStopPollMs);
    }
}

}  // namespace qbx
