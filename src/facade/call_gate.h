#ifndef QBX_FACADE_CALL_GATE_H
#define QBX_FACADE_CALL_GATE_H

// The facade counts the application calls that run on its driver, so that a
// hook that stops the device (StopDevice on a driver thread) does not destroy
// the driver under a call of the application's thread. Each forwarding
// operation holds a DeviceCall for its whole run: one atomic add on entry, one
// on exit (and a look at the thread's LifeGuard), nothing else on the frame
// path.
//
// The count lives in a small block of its own (CallGateBlock), made with the
// facade: its word holds the number of calls inside (kCallCount bits),
// kStopPending and kFacadeAlive. A stop takes the driver pointer first and then
// reads the count (both sequentially consistent), while a call counts itself
// first and then reads the driver pointer: so either the stop sees the call and
// defers, or the call sees no driver and answers -6.
//
// A deferred stop parks the driver in the block, cuts it off from the facade
// (no hook reaches the facade after the stop) and sets kStopPending; the call
// whose exit takes the count to 0 destroys the driver on its own thread and
// clears the bit. A StopDevice outside a hook waits for that, so it returns
// only when the driver is gone; a hook never waits (the calls it would wait for
// may wait for the hook's own thread). A hook may so destroy its facade while
// a call still runs: the facade's destructor gives up its share of the block,
// the calls still inside touch only the block, and whoever leaves it empty
// frees it.

#include <qbxl2/can_device.h>
#include <qbxl2/zelmor_device.h>

#include <atomic>
#include <cstdint>

#include "core/life_guard.h"

namespace qbx {

struct CallGateBlock {
    static constexpr uint32_t kFacadeAlive = 1u << 31;
    static constexpr uint32_t kStopPending = 1u << 30;
    static constexpr uint32_t kCallCount = kStopPending - 1;

    std::atomic<uint32_t> word{kFacadeAlive};
    std::atomic<CZelmorCANDevice*> parked{nullptr};
};

class CallGate {
public:
    // The facade's block (null when it could not be made: calls are then not
    // counted and a stop destroys at once).
    static CallGateBlock* NewBlock();
    // The facade's destructor gives up its share; the block goes with the
    // last call still inside.
    static void ReleaseBlock(CCANDevice& facade);

    static CallGateBlock* Block(const CCANDevice& facade) { return facade.callGate; }
    static CZelmorCANDevice* Driver(CCANDevice& facade) {
        return std::atomic_ref<CZelmorCANDevice*>(facade.driver).load(std::memory_order_seq_cst);
    }

    // StopDevice: destroys the driver now, or parks it for the last call
    // running on it.
    static void Stop(CCANDevice& facade);
    // Run by the call whose exit saw kStopPending with no other call inside.
    static void FinishDeferredStop(CallGateBlock* block);

private:
    // Parks `driver` when calls other than `own` (this thread's, or 0) are
    // inside; false when none is (the caller destroys it then).
    static bool Defer(CallGateBlock* block, CZelmorCANDevice* driver, uint32_t own);
    static void WaitForDeferredStop(CallGateBlock* block);
};

// One call on the facade's driver, from entry to return. Calls made in a hook
// are not counted: on a driver thread the driver's destructor joins that
// thread (or runs on it), and on the application's thread they run inside a
// counted call. So a deferred stop always ends outside a hook.
class DeviceCall {
public:
    explicit DeviceCall(CCANDevice& facade)
        : facade_(facade), block_(CallGate::Block(facade)), counted_(block_ && !LifeGuard::Active()) {
        if (counted_) {
            block_->word.fetch_add(1, std::memory_order_seq_cst);
            outer_ = current_;
            current_ = this;
        }
        driver_ = CallGate::Driver(facade);
    }
    ~DeviceCall() {
        if (!counted_) return;
        current_ = outer_;
        if (!inCount_) return;
        // Only the block from here on: a hook may have destroyed the facade.
        const uint32_t before = block_->word.fetch_sub(1, std::memory_order_seq_cst);
        if ((before & CallGateBlock::kCallCount) != 1) return;
        if (before & CallGateBlock::kStopPending) {
            CallGate::FinishDeferredStop(block_);
        } else if (before == 1) {
            delete block_;   // the facade is gone and this was the last call
        }
    }
    DeviceCall(const DeviceCall&) = delete;
    DeviceCall& operator=(const DeviceCall&) = delete;

    // The driver for this call, null when the facade has none (or it stopped).
    CZelmorCANDevice* Driver() const { return driver_; }

    // The counted call of this thread on `facade` (a hook on the caller's
    // thread runs inside it), or null.
    static DeviceCall* OwnCall(const CCANDevice& facade) {
        for (DeviceCall* call = current_; call; call = call->outer_) {
            if (&call->facade_ == &facade && call->inCount_) return call;
        }
        return nullptr;
    }
    // Leaves the count early: a hook inside this call destroys the driver at
    // once (the driver's LifeGuards protect the rest of the call), and may
    // destroy the facade too, which the call's exit then no longer touches.
    void LeaveCount() {
        inCount_ = false;
        block_->word.fetch_sub(1, std::memory_order_seq_cst);
    }

private:
    static thread_local DeviceCall* current_;

    CCANDevice& facade_;
    CallGateBlock* const block_;
    const bool counted_;
    bool inCount_ = true;
    DeviceCall* outer_ = nullptr;
    CZelmorCANDevice* driver_;
};

}  // namespace qbx

#endif
