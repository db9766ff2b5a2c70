// The rule algebra of the driver layer (merging, compaction, deletion,
// default mask) against an independent model: a 2048-entry bitmap of the
// standard identifiers the rule set accepts. Adds give exactly the union of
// the ranges added; after deleting a merged rule the accepted set lies
// between the ranges not inside it and everything added before. Extended
// rules are only appended and deleted one at a time.
#include <qbxl2/demo_device.h>

#include <algorithm>
#include <bitset>
#include <vector>

#include "fuzz_check.h"

namespace {

constexpr uint32_t kIds = 2048;
using Bitmap = std::bitset<kIds>;

struct Range {
    uint32_t lower, upper;
};

// Identifiers lower <= id < upper within the bitmap.
Bitmap Span(uint32_t lower, uint32_t upper) {
    upper = std::min(upper, kIds);
    if (lower >= upper) return Bitmap();
    return (Bitmap().set() >> (kIds - (upper - lower))) << lower;
}

Bitmap Cover(const std::vector<Range>& ranges) {
    Bitmap bits;
    for (const Range& r : ranges) bits |= Span(r.lower, r.upper);
    return bits;
}

std::vector<CRule*> Listed(CZelmorCANDevice& device, unsigned long flags) {
    std::vector<CRule*> rules;
    for (CRule* rule = device.GetFirstFilterRule(flags); rule; rule = device.GetNextFilterRule(rule, flags))
        rules.push_back(rule);
    return rules;
}

// What the standard list accepts: lower <= id < upper, as the filters test.
Bitmap Accepted(CZelmorCANDevice& device) {
    Bitmap bits;
    for (const __object_list_member* link = device.filterRules[0].head; link; link = link->next) {
        const CRule* rule = static_cast<const CRule*>(link->object);
        bits |= Span(uint32_t(rule->lower), uint32_t(rule->upper));
    }
    return bits;
}

bool Subset(const Bitmap& a, const Bitmap& b) { return (a & ~b).none(); }

class Model {
public:
    void Add(Range r) {
        if (r.lower >= r.upper) return;   // accepts nothing, inverted or empty
        sure_.push_back(r);
        possible_.push_back(r);
    }
    // A listed rule with these bounds went: every range inside it may have gone.
    void Remove(Range hull) {
        std::vector<Range> kept;
        for (const Range& r : sure_) {
            if (!(hull.lower <= r.lower && r.upper <= hull.upper)) kept.push_back(r);
        }
        sure_ = kept;
    }
    void Check(CZelmorCANDevice& device) const {
        const Bitmap accepted = Accepted(device);
        FUZZ_CHECK(Subset(Cover(sure_), accepted));
        FUZZ_CHECK(Subset(accepted, Cover(possible_)));
    }

private:
    std::vector<Range> sure_;       // ranges certainly still accepted
    std::vector<Range> possible_;   // every range added
};

void Add(CZelmorCANDevice& device, Model& model, FuzzedDataProvider& input) {
    uint32_t lower = input.ConsumeIntegralInRange<uint32_t>(0, kIds);
    uint32_t upper = input.ConsumeIntegralInRange<uint32_t>(0, kIds);
    // Mostly ordered bounds; an inverted rule accepts nothing and must not
    // widen a rule it joins.
    if (lower > upper && !input.ConsumeBool()) std::swap(lower, upper);
    FUZZ_CHECK(device.SetFilterRule(lower, upper, const_cast<char*>("r"), 0, 0) == -14);
    model.Add({lower, upper});
}

void Delete(CZelmorCANDevice& device, Model& model, FuzzedDataProvider& input) {
    const std::vector<CRule*> rules = Listed(device, 0);
    if (rules.empty()) return;
    const CRule* victim = rules[input.ConsumeIntegralInRange<size_t>(0, rules.size() - 1)];
    CRule probe;
    probe.lower = victim->lower;
    probe.upper = victim->upper;
    FUZZ_CHECK(device.DeleteFilterRule(&probe, 0) == -14);
    FUZZ_CHECK(Listed(device, 0).size() == rules.size() - 1);
    model.Remove({uint32_t(probe.lower), uint32_t(probe.upper)});
}

void ChangeExtended(CZelmorCANDevice& device, FuzzedDataProvider& input) {
    const std::vector<CRule*> before = Listed(device, 1);
    if (input.ConsumeBool() || before.empty()) {
        const uint32_t lower = input.ConsumeIntegral<uint32_t>();
        const uint32_t upper = input.ConsumeIntegral<uint32_t>();
        FUZZ_CHECK(device.SetFilterRule(lower, upper, const_cast<char*>("x"), 0, 1) == -14);
        const std::vector<CRule*> after = Listed(device, 1);
        FUZZ_CHECK(after.size() == before.size() + 1);
        FUZZ_CHECK(uint32_t(after.back()->lower) == lower && uint32_t(after.back()->upper) == upper);
        return;
    }
    CRule probe;
    const CRule* victim = before[input.ConsumeIntegralInRange<size_t>(0, before.size() - 1)];
    probe.lower = victim->lower;
    probe.upper = victim->upper;
    FUZZ_CHECK(device.DeleteFilterRule(&probe, 1) == -14);
    FUZZ_CHECK(Listed(device, 1).size() == before.size() - 1);
}

void SetMask(CZelmorCANDevice& device, FuzzedDataProvider& input) {
    const uint8_t mask = input.ConsumeIntegral<uint8_t>();
    device.SetDefaultFilterMask(mask);
    FUZZ_CHECK(device.GetDefaultFilterMask() == mask);
    for (CRule* rule : Listed(device, 0)) FUZZ_CHECK(rule->action == (mask == 1 ? 0u : 1u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    CDemoDevice device(const_cast<char*>("demo0"), nullptr);
    Model model;
    for (int step = 0; step < 64 && input.remaining_bytes() > 0; ++step) {
        switch (input.ConsumeIntegralInRange<int>(0, 9)) {
        case 6:
            Delete(device, model, input);
            break;
        case 7:
        case 8:
            ChangeExtended(device, input);
            break;
        case 9:
            SetMask(device, input);
            break;
        default:
            Add(device, model, input);
            break;
        }
        model.Check(device);
    }
    return 0;
}
