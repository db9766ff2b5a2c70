// StopDevice with the calls in flight: destroy now, or leave the driver to the
// last call that runs on it (call_gate.h).
#include "facade/call_gate.h"

#include "core/life_guard.h"
#include "facade/facade_driver.h"
#include "platform/platform.h"

namespace qbx {
namespace {

// How often a StopDevice outside a hook looks whether the deferred stop ended.
constexpr uint32_t kDeferredStopPollMs = 1;

std::atomic_ref<CZelmorCANDevice*> Parked(CZelmorCANDevice*& field) {
    return std::atomic_ref<CZelmorCANDevice*>(field);
}

}  // namespace

thread_local DeviceCall* DeviceCall::current_ = nullptr;

void CallGate::Stop(CCANDevice& facade) {
    if (CZelmorCANDevice* driver = TakeDriver(facade)) {
        // A hook on the caller's thread runs inside that thread's own call.
        DeviceCall* own = DeviceCall::OwnCall(facade);
        if (!Defer(facade, driver, own ? 1 : 0)) {
            if (own) own->LeaveCount();
            // The driver's destructor stops its threads before anything else;
            // called on one of them (from a hook), it does not wait for itself.
            delete driver;
        }
    }
    if (!LifeGuard::Active()) WaitForDeferredStop(facade);
}

bool CallGate::Defer(CCANDevice& facade, CZelmorCANDevice* driver, uint32_t own) {
    std::atomic_ref<uint32_t> word = Word(facade);
    Parked(facade.stoppedDriver).store(driver, std::memory_order_relaxed);
    uint32_t seen = word.load(std::memory_order_seq_cst);
    do {
        if ((seen & kCallCount) == own) {
            Parked(facade.stoppedDriver).store(nullptr, std::memory_order_relaxed);
            return false;
        }
    } while (!word.compare_exchange_weak(seen, seen | kStopPending, std::memory_order_seq_cst));
    return true;
}

void CallGate::FinishDeferredStop(CCANDevice& facade) {
    // Calls that came after the stop may end here too; only the one that
    // takes the parked driver destroys it.
    CZelmorCANDevice* driver = Parked(facade.stoppedDriver).exchange(nullptr, std::memory_order_acq_rel);
    if (!driver) return;
    delete driver;
    Word(facade).fetch_and(~kStopPending, std::memory_order_release);   // nothing of the facade after this
}

void CallGate::WaitForDeferredStop(CCANDevice& facade) {
    while (Word(facade).load(std::memory_order_acquire) & kStopPending) {
        os::Sleep(kDeferredStopPollMs);
    }
}

}  // namespace qbx
