#ifndef QBX_CORE_LATENCY_BUDGET_H
#define QBX_CORE_LATENCY_BUDGET_H

// The service thread's latency budget: the decision when to wait after a
// wake so that one pass takes many frames, in the way network drivers
// moderate interrupts. Pure: the caller passes the tick (microseconds).
//
// A wake that comes less than one budget after the end of the last pass means
// frames arrive faster than one per budget: the thread waits out the budget
// before it takes what came, so the frame that woke it waits at most the
// budget. A wake after a quieter spell is served at once, so at low rates
// every frame is delivered without delay. A budget of 0 never waits.

#include <qbxl2/device_codes.h>

#include <cstdint>

namespace qbx {

// The largest budget a device takes; larger ones are refused.
constexpr uint32_t kMaxLatencyBudgetUs = QBX_MAX_LATENCY_BUDGET_US;

// No pass has ended yet (a fresh service thread).
constexpr uint64_t kNoPassYet = UINT64_MAX;

// Microseconds to wait after a wake at `nowUs` before the pass, given the
// tick when the last pass ended (kNoPassYet before the first).
constexpr uint32_t DelayAfterWake(uint32_t budgetUs, uint64_t lastPassEndUs, uint64_t nowUs) {
    if (budgetUs == 0 || lastPassEndUs == kNoPassYet) return 0;
    const uint64_t quietUs = nowUs >= lastPassEndUs ? nowUs - lastPassEndUs : 0;
    return quietUs < budgetUs ? budgetUs : 0;
}

}  // namespace qbx

#endif
