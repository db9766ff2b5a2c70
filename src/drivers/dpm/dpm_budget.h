#ifndef QBX_DRIVERS_DPM_DPM_BUDGET_H
#define QBX_DRIVERS_DPM_DPM_BUDGET_H

// The memory budget of the DPM: whether the message and fast queues the driver
// asks for fit the dual-ported memory. A pure function of the driver's
// configuration fields, so CheckResources and the tests share it.

#include <cstdint>

namespace qbx::mavix {

struct BudgetFields {
    int32_t queueLength1 = 20;
    int32_t queueLength2 = 40;
    int32_t queueLength3 = 0;
    int32_t queueLength4 = 0;
    int32_t fastQueueLength1 = 32;
    int32_t fastQueueLength2 = 32;
    int32_t fastQueueFactor = 0;
    int32_t dpmSize = 0x10000;
    int32_t dpmLimit = -1;
};

// The bytes left over (positive), -4 when queueLength1 or queueLength2 is 0,
// -3 when the queues do not fit or the limit is not usable.
long MemoryBudget(const BudgetFields& f);

}  // namespace qbx::mavix

#endif
