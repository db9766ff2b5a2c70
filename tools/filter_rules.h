#ifndef QBX_TOOLS_FILTER_RULES_H
#define QBX_TOOLS_FILTER_RULES_H

// A FrameFilter (frame_filter.h) on one device: the device's own acceptance
// rules keep back early what they can, and the tool checks every frame and
// error report the device then reports, so that the filter means the same on
// every kind.
//
// A kind's rules are ranges per identifier format under a default mask (1:
// the ranges are dropped, else only they pass), and the kinds apply them
// differently: the simulated device leaves a rule's upper bound out and
// filters both formats; a board's firmware loads the standard rules only and
// decides the upper bound itself; the simulated device's once list bypasses
// the rules. So the rules set here never keep back a frame the filter passes,
// whichever of these a kind does: they express the filter exactly where they
// can (ranges, masks that select blocks of identifiers) and pass more where
// they cannot, and the tool's own check drops the rest.

#include <cstdint>
#include <vector>

#include <qbxl2/can_device.h>

#include "frame_filter.h"
#include "monitor_recorder.h"

namespace qbx::tool {

// SetFilterRule's bounds for one rule.
struct DeviceRule {
    uint32_t lower;
    uint32_t upper;
    bool extended;
};

// The rules to set, under `defaultMask`; `set` is false when the device's own
// defaults (mask 1, no rules) already pass everything the filter passes.
struct RulePlan {
    bool set = false;
    unsigned char defaultMask = 1;
    std::vector<DeviceRule> rules;
};

// At most this many rules per identifier format; a format whose filter needs
// more is left to the tool's check.
constexpr size_t kMaxRulesPerFormat = 32;

// The plan for `filter` on a kind that leaves a rule's upper bound out
// (`upperExcluded`, known from its row) or may keep it in.
RulePlan PlanDeviceRules(const FrameFilter& filter, bool upperExcluded);

// The device's filtering: Load sets its rules, and as the observer its hooks
// report to, it hands on to `next` only what passes the filter. The hooks may
// call it on several driver threads at once: the filter is only read.
class DeviceFilter : public RequestObserver {
public:
    DeviceFilter(const FrameFilter& filter, RequestObserver* next) : filter_(filter), next_(next) {}

    // Sets the device's rules (between Setup and BusOn); false, reported on
    // standard error, when an operation failed.
    bool Load(CCANDevice& device) const;

    void OnFrame(CCANRequest* request) override;
    void OnErrorReport(CErrRequest* request) override;

private:
    FrameFilter filter_;
    RequestObserver* next_;
};

}  // namespace qbx::tool

#endif
