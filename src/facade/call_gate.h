#ifndef QBX_FACADE_CALL_GATE_H
#define QBX_FACADE_CALL_GATE_H

// The facade counts the application calls that run on its driver, so that a
// hook that stops the device (StopDevice on a driver thread) does not destroy
// the driver under a call of the application's thread. Each forwarding
// operation holds a DeviceCall for its whole run: one atomic add on entry, one
// on exit (and a look at the thread's LifeGuard), nothing else on the frame
// path.
//
// The facade's call word (CCANDevice::callsInFlight) holds the number of calls
// inside (kCallCount bits) and kStopPending. A stop takes the driver pointer
// first and then reads the count (both sequentially consistent), while a call
// counts itself first and then reads the driver pointer: so either the stop
// sees the call and defers, or the call sees no driver and answers -6.
//
// A deferred stop parks the driver in CCANDevice::stoppedDriver and sets
// kStopPending; the call whose exit takes the count to 0 destroys the driver on
// its own thread and clears the bit. A StopDevice outside a hook waits for
// that, so it returns only when the driver is gone; a hook never waits (the
// calls it would wait for may wait for the hook's own thread).

#include <qbxl2/can_device.h>
#include <qbxl2/zelmor_device.h>

#include <atomic>
#include <cstdint>

#include "core/life_guard.h"

namespace qbx {

class CallGate {
public:
    static constexpr uint32_t kStopPending = 1u << 30;
    static constexpr uint32_t kCallCount = kStopPending - 1;

    static std::atomic_ref<uint32_t> Word(CCANDevice& facade) {
        return std::atomic_ref<uint32_t>(facade.callsInFlight);
    }
    static CZelmorCANDevice* Driver(CCANDevice& facade) {
        return std::atomic_ref<CZelmorCANDevice*>(facade.driver).load(std::memory_order_seq_cst);
    }

    // StopDevice: destroys the driver now, or parks it for the last call
    // running on it.
    static void Stop(CCANDevice& facade);
    // Run by the call whose exit left kStopPending with no call inside.
    static void FinishDeferredStop(CCANDevice& facade);

private:
    // Parks `driver` when calls other than `own` (this thread's, or 0) are
    // inside; false when none is (the caller destroys it then).
    static bool Defer(CCANDevice& facade, CZelmorCANDevice* driver, uint32_t own);
    static void WaitForDeferredStop(CCANDevice& facade);
};

// One call on the facade's driver, from entry to return. Calls made in a hook
// are not counted: on a driver thread the driver's destructor joins that
// thread (or runs on it), and on the application's thread they run inside a
// counted call. So a deferred stop always ends outside a hook.
class DeviceCall {
public:
    explicit DeviceCall(CCANDevice& facade) : facade_(facade), counted_(!LifeGuard::Active()) {
        if (counted_) {
            CallGate::Word(facade).fetch_add(1, std::memory_order_seq_cst);
            outer_ = current_;
            current_ = this;
        }
        driver_ = CallGate::Driver(facade);
    }
    ~DeviceCall() {
        if (!counted_) return;
        current_ = outer_;
        if (!inCount_) return;
        const uint32_t before = CallGate::Word(facade_).fetch_sub(1, std::memory_order_seq_cst);
        if (before == (CallGate::kStopPending | 1)) CallGate::FinishDeferredStop(facade_);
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
        CallGate::Word(facade_).fetch_sub(1, std::memory_order_seq_cst);
    }

private:
    static thread_local DeviceCall* current_;

    CCANDevice& facade_;
    const bool counted_;
    bool inCount_ = true;
    DeviceCall* outer_ = nullptr;
    CZelmorCANDevice* driver_;
};

}  // namespace qbx

#endif
