// What the demo device's cyclic thread applies besides playing its list: the
// software acceptance filter and the bus-error simulation.
//
// Filter: the rule list is chosen by the frame's format; the first rule whose
// range holds the identifier (lower <= id < upper, unsigned 32-bit) decides.
// With a default filter mask of 1 everything passes except the rule ranges;
// with any other mask only the rule ranges pass.
//
// Errors: after each cycle one draw from 0 to 32767 decides: below 1000 an
// error event follows, and so on while the draws stay below 1000 and the quota
// lasts. An event that finds the transmit error counter at the limit or above
// is an error state report that takes the simulated controller off the bus;
// any other is a bus error that raises the counter by 8.
#include "drivers/demo/demo_internal.h"

#include <qbxl2/report_layout.h>

#include <new>

#include "core/list_guard.h"

namespace {

using namespace qbx::demo;

uint8_t LowByte(int draw) { return static_cast<uint8_t>(draw & 0xFF); }

// An error report with the data bytes of one simulated event: the counter and
// quota as they were before the event changed them.
CErrRequest* NewErrorReport(QBXDemoRun& run, bool errorState, uint8_t txErrors, uint8_t quota) {
    CErrRequest* report = new (std::nothrow) CErrRequest(0);
    if (!report) return nullptr;
    uint8_t* e = report->dataArea;
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) e[i] = 0;
    e[QBX_ERROR_BYTE_CONTROLLER_TYPE] = QBX_CONTROLLER_SJA1000;
    e[QBX_ERROR_BYTE_TXERR] = txErrors;
    if (errorState) {
        report->subType = QBX_ERROR_STATE;
        e[QBX_ERROR_BYTE_CODE] = QBX_ERROR_STATE;
        e[QBX_ERROR_BYTE_MR] = LowByte(run.random.Draw());
    } else {
        report->subType = QBX_ERROR_BUS;
        e[QBX_ERROR_BYTE_CODE] = QBX_ERROR_BUS;
        e[QBX_ERROR_BYTE_MR] = LowByte(run.random.Draw());
        e[QBX_ERROR_BYTE_ECC] = LowByte(run.random.Draw());
        e[QBX_ERROR_BYTE_QUOTA] = quota;
    }
    return report;
}

bool InRange(const CRule& rule, uint32_t id) {
    return static_cast<uint32_t>(rule.lower) <= id && id < static_cast<uint32_t>(rule.upper);
}

// Whether a rule of `rules` holds `id` (the first match decides, and every
// match decides alike). The application may change the rules meanwhile: the
// walk holds the list's guard, so it sees the rules before or after a change.
bool AnyRuleHolds(const CRuleList& rules, uint32_t id) {
    return qbx::ReadFirstListed<CRule>(
        rules, [id](CRule* rule) { return rule && InRange(*rule, id); },
        [](CRule* found) { return found != nullptr; });
}

}  // namespace

long CDemoDevice::FilteredOut(CCANRequest* request) {
    if (!request) return 1;
    const bool passByDefault = GetDefaultFilterMask() == 1;
    const bool matched = AnyRuleHolds(filterRules[request->ext != 0 ? 1 : 0], request->id);
    return matched == passByDefault ? 1 : 0;
}

bool CDemoDevice::SimulateErrors(QBXDemoRun& run) {
    for (int draw = run.random.Draw(); draw < kErrorDrawThreshold; draw = run.random.Draw()) {
        const uint8_t quota = Shared(busErrorQuota).load();
        if (quota == 0) break;
        const uint8_t txErrors = Shared(txErrorCount).load();
        const bool errorState = static_cast<int>(txErrors) >= errorLimit;
        CErrRequest* report = NewErrorReport(run, errorState, txErrors, quota);
        if (!errorState) Shared(txErrorCount).store(static_cast<uint8_t>(txErrors + kTxErrorStep));
        // The driver layer's OnError copies sr bit 0 (0 here) into busUnavailable,
        // so the error state takes the bus off only after the dispatch.
        if (report && !Deliver(run, report)) return false;
        if (errorState) Shared(status.busUnavailable).store(1);
        DecrementIfPositive(busErrorQuota);
    }
    return true;
}
