// Filter-rule options and their setting on a device.
#include "filter_options.h"

#include <cstdio>

#include <qbxl2/can_device.h>

#include "device_kinds.h"
#include "option_values.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

constexpr uint32_t kMaxStandardBound = 0x800;      // one past the top standard identifier
constexpr uint32_t kMaxExtendedBound = 0x20000000; // one past the top extended identifier
constexpr unsigned long kExtendedRules = 0x1;      // rule flags bit 0: the extended list

bool TakeRange(const char* name, const char* value, bool extended, FilterOptions* options, std::string* error) {
    if (!value) {
        *error = std::string("option ") + name + " needs a value";
        return false;
    }
    FilterRange range{0, 0, extended};
    const uint32_t max = extended ? kMaxExtendedBound : kMaxStandardBound;
    if (!ParseHexRange(value, max, &range.lower, &range.upper)) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "%X", static_cast<unsigned>(max));
        *error = std::string("bad range '") + value + "' for " + name +
                 " (LOWER-UPPER in hex, LOWER not above UPPER, at most " + limit + ")";
        return false;
    }
    options->ranges.push_back(range);
    return true;
}

}  // namespace

Taken TakeFilterOption(ArgReader& args, FilterOptions* options, std::string* error) {
    const char* value = nullptr;
    if (args.TakeValue("--filter", &value))
        return TakeRange("--filter", value, false, options, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--filter-ext", &value))
        return TakeRange("--filter-ext", value, true, options, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--default-mask", &value)) {
        uint32_t mask = 0;
        if (!NumberValue("--default-mask", value, 1, &mask, error)) return Taken::kBad;
        options->defaultMask = static_cast<unsigned char>(mask);
        options->maskGiven = true;
        return Taken::kYes;
    }
    return Taken::kNo;
}

bool CheckFilterRanges(const char* device, const FilterOptions& options, std::string* error) {
    const DeviceKind* kind = FindDeviceKind(device);
    if (!kind || !kind->row->upperBoundExcluded) return true;
    for (const FilterRange& range : options.ranges) {
        if (range.lower != range.upper) continue;
        char text[40];
        std::snprintf(text, sizeof text, "%X-%X", static_cast<unsigned>(range.lower),
                      static_cast<unsigned>(range.upper));
        *error = std::string("empty range '") + text + "': the " + kind->description +
                 " leaves out UPPER, so UPPER must be above LOWER";
        return false;
    }
    return true;
}

bool ApplyFilters(CCANDevice& device, const FilterOptions& options) {
    // A rule states the exception to the default mask: action 0 under mask 1.
    const unsigned long action = options.defaultMask == 1 ? 0 : 1;
    for (const FilterRange& range : options.ranges) {
        char name[] = "qbx";
        const long result =
            device.SetFilterRule(range.lower, range.upper, name, action, range.extended ? kExtendedRules : 0);
        if (!CheckResult("SetFilterRule", result)) return false;
    }
    return !options.maskGiven ||
           CheckResult("SetDefaultFilterMask", device.SetDefaultFilterMask(options.defaultMask));
}

}  // namespace qbx::tool
