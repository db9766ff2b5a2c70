#include "drivers/dpm/dpm_budget.h"

#include <initializer_list>

#include <qbxl2/result_codes.h>

namespace qbx::mavix {

namespace {

constexpr int64_t kReservedBytes = 0x900;
constexpr int64_t kDefaultLimit = 0x8000;
constexpr int64_t kSlotBytes = 256;
constexpr int64_t kFastBlockRecords = 16;
constexpr int32_t kMaxQueueLength = 128;
constexpr int32_t kNoLimit = -1;

int64_t CeilBlocks(int64_t records) {
    return records >= 0 ? (records + kFastBlockRecords - 1) / kFastBlockRecords
                        : -(-records / kFastBlockRecords);
}

// The memory the queues may use; false when the limit is not usable.
bool Limit(const BudgetFields& f, int64_t* limit) {
    const int64_t usable = int64_t(f.dpmSize) - kReservedBytes;
    if (f.dpmLimit == kNoLimit) {
        *limit = f.dpmSize;
        return true;
    }
    *limit = f.dpmLimit == 0 ? kDefaultLimit : f.dpmLimit;
    return f.dpmLimit == 0 ? usable > kDefaultLimit : f.dpmLimit < usable;
}

}  // namespace

long MemoryBudget(const BudgetFields& f) {
    int64_t limit = 0;
    if (!Limit(f, &limit)) return QBX_E_NO_OBJECT;
    int64_t available = limit - kReservedBytes;
    if (f.queueLength1 == 0 || f.queueLength2 == 0) return QBX_E_QUEUE_LENGTH;
    for (int32_t length : {f.queueLength1, f.queueLength2, f.queueLength3, f.queueLength4}) {
        if (length > kMaxQueueLength) return QBX_E_NO_OBJECT;
    }
    const int64_t slots = int64_t(f.queueLength1) + f.queueLength2 + f.queueLength3 + f.queueLength4 +
                          (f.queueLength3 == 0) + (f.queueLength4 == 0);
    if (slots * kSlotBytes >= available) return QBX_E_NO_OBJECT;
    available -= slots * kSlotBytes;
    const int64_t factor = f.fastQueueFactor ? f.fastQueueFactor : 1;
    const int64_t blocks = CeilBlocks(f.fastQueueLength1) * factor + CeilBlocks(f.fastQueueLength2);
    if (blocks * kSlotBytes >= available) return QBX_E_NO_OBJECT;
    return long(available - blocks * kSlotBytes);
}

}  // namespace qbx::mavix
