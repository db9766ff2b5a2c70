// The device rules for a filter, and the tool's check of what the device reports.
//
// The identifiers of one format that some frame (data or remote) passing the
// filter can have are found as ranges by halving: a block of identifiers
// (aligned, a power of two long) passes wholly, not at all, or in part, and
// only a block passing in part is split. A mask filter decides a block by the
// bits the block fixes; the ranges by overlap.
#include "filter_rules.h"

#include <qbxl2/result_codes.h>

#include "device_kinds.h"
#include "log/request_frames.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

namespace sc = log::socketcan;

constexpr unsigned long kExtendedRules = 0x1;   // rule flags bit 0: the extended list
constexpr size_t kMaxBlocks = 1u << 16;         // blocks looked at per format, at most

enum class Cover { kNone, kSome, kAll };

// Identifiers low to high (high - low + 1 a power of two, low aligned to it).
struct Block {
    bool ext;
    bool rtr;
    uint32_t low;
    uint32_t high;
};

struct Interval {
    uint32_t low;
    uint32_t high;
};

Cover Invert(Cover cover) {
    if (cover == Cover::kSome) return cover;
    return cover == Cover::kAll ? Cover::kNone : Cover::kAll;
}

Cover MaskCover(const MaskFilter& mask, const Block& block) {
    const uint32_t free = block.high - block.low;
    const uint32_t word = (block.ext ? sc::kEffFlag : 0) | (block.rtr ? sc::kRtrFlag : 0) | block.low;
    Cover equal = Cover::kNone;
    if (((word ^ mask.id) & mask.mask & ~free) == 0) equal = (mask.mask & free) ? Cover::kSome : Cover::kAll;
    return mask.inverse ? Invert(equal) : equal;
}

Cover RangesCover(const FrameFilter& filter, const Block& block) {
    Cover in = Cover::kNone;
    for (const FilterRange& range : filter.ranges) {
        if (range.extended != block.ext || range.upper < block.low || range.lower > block.high) continue;
        if (range.lower <= block.low && block.high <= range.upper) {
            in = Cover::kAll;
            break;
        }
        in = Cover::kSome;
    }
    return filter.defaultMask == 1 ? Invert(in) : in;
}

// Any of the covers (or every one, `join`); kAll for none at all.
class Combined {
public:
    explicit Combined(bool join) : join_(join) {}
    void Take(Cover cover) {
        any_ = any_ || cover != Cover::kNone;
        anyAll_ = anyAll_ || cover == Cover::kAll;
        every_ = every_ && cover == Cover::kAll;
        everySome_ = everySome_ && cover != Cover::kNone;
        none_ = false;
    }
    Cover Result() const {
        if (none_) return Cover::kAll;
        if (join_) return every_ ? Cover::kAll : (everySome_ ? Cover::kSome : Cover::kNone);
        return anyAll_ ? Cover::kAll : (any_ ? Cover::kSome : Cover::kNone);
    }

private:
    bool join_;
    bool none_ = true;
    bool any_ = false, anyAll_ = false;
    bool every_ = true, everySome_ = true;
};

Cover FilterCover(const FrameFilter& filter, const Block& block) {
    Combined combined(filter.join);
    if (filter.rangesGiven) combined.Take(RangesCover(filter, block));
    for (const MaskFilter& mask : filter.masks) combined.Take(MaskCover(mask, block));
    return combined.Result();
}

// Data or remote frames: an identifier counts when either passes.
Cover IdentifierCover(const FrameFilter& filter, Block block) {
    block.rtr = false;
    const Cover data = FilterCover(filter, block);
    block.rtr = true;
    const Cover remote = FilterCover(filter, block);
    if (data == Cover::kAll || remote == Cover::kAll) return Cover::kAll;
    return data == Cover::kNone && remote == Cover::kNone ? Cover::kNone : Cover::kSome;
}

// The passing identifiers of one format as ascending, separate intervals;
// `exact` false when they need more than kMaxRulesPerFormat intervals (or too
// many blocks to find).
struct PassingIds {
    bool exact = true;
    std::vector<Interval> intervals;
};

class IdWalk {
public:
    IdWalk(const FrameFilter& filter, bool ext) : filter_(filter), ext_(ext) {}

    PassingIds Run() {
        const uint32_t top = (ext_ ? kExtendedIdLimit : kStandardIdLimit) - 1;
        if (!Visit(0, top)) result_ = PassingIds{false, {}};
        return result_;
    }

private:
    bool Visit(uint32_t low, uint32_t high) {
        if (++blocks_ > kMaxBlocks) return false;
        const Cover cover = IdentifierCover(filter_, Block{ext_, false, low, high});
        // A single identifier is always decided; kSome there passes it (more, never less).
        if (cover == Cover::kAll || (cover == Cover::kSome && low == high)) return Add(low, high);
        if (cover == Cover::kNone) return true;
        const uint32_t middle = low + (high - low) / 2;
        return Visit(low, middle) && Visit(middle + 1, high);
    }

    bool Add(uint32_t low, uint32_t high) {
        std::vector<Interval>& intervals = result_.intervals;
        if (!intervals.empty() && intervals.back().high + 1 == low) {
            intervals.back().high = high;
            return true;
        }
        intervals.push_back(Interval{low, high});
        return intervals.size() <= kMaxRulesPerFormat;
    }

    const FrameFilter& filter_;
    bool ext_;
    size_t blocks_ = 0;
    PassingIds result_;
};

std::vector<Interval> Complement(const std::vector<Interval>& intervals, uint32_t top) {
    std::vector<Interval> gaps;
    uint32_t next = 0;
    bool open = true;   // identifiers from `next` on are not covered yet
    for (const Interval& interval : intervals) {
        if (interval.low > next) gaps.push_back(Interval{next, interval.low - 1});
        open = interval.high < top;
        next = interval.high + 1;
    }
    if (open) gaps.push_back(Interval{next, top});
    return gaps;
}

struct FormatPlan {
    bool ext;
    uint32_t top;
    PassingIds passing;
    std::vector<Interval> dropped;
};

FormatPlan PlanFormat(const FrameFilter& filter, bool ext) {
    FormatPlan plan{ext, (ext ? kExtendedIdLimit : kStandardIdLimit) - 1, IdWalk(filter, ext).Run(), {}};
    if (plan.passing.exact) plan.dropped = Complement(plan.passing.intervals, plan.top);
    return plan;
}

// Under mask 0 a format passes only through its rules: one rule over all of
// it where the filter could not be written as rules.
size_t PassRuleCount(const FormatPlan& plan) { return plan.passing.exact ? plan.passing.intervals.size() : 1; }
size_t DropRuleCount(const FormatPlan& plan) { return plan.passing.exact ? plan.dropped.size() : 0; }

// A passing rule takes UPPER + 1 so that the range passes whether a kind
// leaves the upper bound out or not; a dropping one does so only on a kind
// known to leave it out.
void AddRules(const FormatPlan& plan, unsigned char mask, bool upperExcluded, RulePlan* rules) {
    if (mask == 1) {
        for (const Interval& interval : plan.dropped)
            rules->rules.push_back(DeviceRule{interval.low, upperExcluded ? interval.high + 1 : interval.high, plan.ext});
        return;
    }
    if (!plan.passing.exact) {
        rules->rules.push_back(DeviceRule{0, plan.top + 1, plan.ext});
        return;
    }
    for (const Interval& interval : plan.passing.intervals)
        rules->rules.push_back(DeviceRule{interval.low, interval.high + 1, plan.ext});
}

}  // namespace

RulePlan PlanDeviceRules(const FrameFilter& filter, bool upperExcluded) {
    const FormatPlan standard = PlanFormat(filter, false);
    const FormatPlan extended = PlanFormat(filter, true);
    const size_t dropRules = DropRuleCount(standard) + DropRuleCount(extended);
    const size_t passRules = PassRuleCount(standard) + PassRuleCount(extended);
    RulePlan plan;
    plan.defaultMask = passRules < dropRules ? 0 : 1;
    plan.set = plan.defaultMask == 0 || dropRules > 0;
    if (!plan.set) return plan;
    AddRules(standard, plan.defaultMask, upperExcluded, &plan);
    AddRules(extended, plan.defaultMask, upperExcluded, &plan);
    return plan;
}

bool DeviceFilter::Load(CCANDevice& device) const {
    const DeviceKind* kind = FindDeviceKind(device.GetDeviceName());
    const RulePlan plan = PlanDeviceRules(filter_, kind && kind->row->upperBoundExcluded);
    if (!plan.set) return true;
    if (!CheckResult("SetDefaultFilterMask", device.SetDefaultFilterMask(plan.defaultMask))) return false;
    // A rule states the exception to the default mask: action 0 under mask 1.
    const unsigned long action = plan.defaultMask == 1 ? 0 : 1;
    for (const DeviceRule& rule : plan.rules) {
        char name[] = "qbx";
        const long result = device.SetFilterRule(rule.lower, rule.upper, name, action, rule.extended ? kExtendedRules : 0);
        if (!CheckResult("SetFilterRule", result)) return false;
    }
    return true;
}

void DeviceFilter::OnFrame(CCANRequest* request) {
    if (FramePasses(filter_, log::FrameFor(*request, log::LogTime{}))) next_->OnFrame(request);
}

void DeviceFilter::OnErrorReport(CErrRequest* request) {
    if (FramePasses(filter_, log::FrameFor(*request, log::LogTime{}))) next_->OnErrorReport(request);
}

}  // namespace qbx::tool
