#ifndef QBX_CORE_LATENCY_BUDGET_H
#define QBX_CORE_LATENCY_BUDGET_H

// The service thread's latency budget: the decision when to wait after a
// wake so that one pass takes many frames, in the way network drivers
// moderate interrupts. Pure: the caller passes the tick (microseconds).
//
// A pass runs at the earliest one budget after the end of the last one: a
// wake sooner than that means frames arrive faster than one per budget, and
// the thread waits out the rest of the budget before it takes what came, so
// no frame waits longer than the budget. While frames keep coming the thread
// looks once per budget instead of waking for each; a wake after a quieter
// spell is served at once, so at low rates every frame is delivered without
// delay. A budget of 0 never waits.

#include <qbxl2/device_codes.h>

#include <cstdint>

namespace qbx {

// The largest budget a device takes; larger ones are refused.
constexpr uint32_t kMaxLatencyBudgetUs = QBX_MAX_LATENCY_BUDGET_US;

// No pass has ended yet (a fresh service thread).
constexpr uint64_t kNoPassYet = UINT64_MAX;

// Microseconds from `nowUs` until the pass may run (0: at once), given the
// tick when the last pass ended (kNoPassYet before the first). Never more
// than the budget, also when the tick went back.
constexpr uint32_t DelayBeforePass(uint32_t budgetUs, uint64_t lastPassEndUs, uint64_t nowUs) {
    if (budgetUs == 0 || lastPassEndUs == kNoPassYet) return 0;
    if (nowUs < lastPassEndUs) return budgetUs;
    const uint64_t quietUs = nowUs - lastPassEndUs;
    return quietUs < budgetUs ? static_cast<uint32_t>(budgetUs - quietUs) : 0;
}

}  // namespace qbx

#endif
