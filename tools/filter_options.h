#ifndef QBX_TOOLS_FILTER_OPTIONS_H
#define QBX_TOOLS_FILTER_OPTIONS_H

// The library's filter rules as options, in the monitor's forms:
//   --filter LOWER-UPPER       rule for standard identifiers, hex (repeatable)
//   --filter-ext LOWER-UPPER   rule for extended identifiers, hex (repeatable)
//   --default-mask 0|1         1: frames in rule ranges are dropped; 0: only they pass
// and their setting between Setup and BusOn.

#include <cstdint>
#include <string>
#include <vector>

#include "tool_options.h"

class CCANDevice;

namespace qbx::tool {

struct FilterRange {
    uint32_t lower;
    uint32_t upper;
    bool extended;
};

struct FilterOptions {
    std::vector<FilterRange> ranges;
    bool maskGiven = false;
    unsigned char defaultMask = 1;   // the driver's own default
};

// --filter, --filter-ext, --default-mask.
Taken TakeFilterOption(ArgReader& args, FilterOptions* options, std::string* error);

// A device that leaves out a rule's upper bound has nothing in LOWER-LOWER:
// false with the reason for such a range.
bool CheckFilterRanges(const char* device, const FilterOptions& options, std::string* error);

// The rules and the default mask; failures are reported.
bool ApplyFilters(CCANDevice& device, const FilterOptions& options);

}  // namespace qbx::tool

#endif
