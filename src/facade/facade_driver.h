#ifndef QBX_FACADE_FACADE_DRIVER_H
#define QBX_FACADE_FACADE_DRIVER_H

// The facade reads its driver pointer through this helper: StopDevice may clear
// it on a driver thread (a hook that stops its own device).

#include <qbxl2/can_device.h>
#include <qbxl2/zelmor_device.h>

#include <qbxl2/result_codes.h>

#include <atomic>

namespace qbx {

// What the forwarding operations answer without a driver.
constexpr long kNoDriver = QBX_E_NOT_OPEN;

inline CZelmorCANDevice* DriverOf(CCANDevice& facade) {
    return std::atomic_ref<CZelmorCANDevice*>(facade.driver).load(std::memory_order_acquire);
}

// Clears the driver pointer and returns what it held (null when already clear).
inline CZelmorCANDevice* TakeDriver(CCANDevice& facade) {
    return std::atomic_ref<CZelmorCANDevice*>(facade.driver).exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace qbx

#endif
