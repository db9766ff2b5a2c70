// Acceptance filter rules of the common driver layer: adding with merging,
// walking, deleting, and the default filter mask.
//
// Every change of a list happens under its ListGuard, so that a driver thread
// filtering with qbx::ReadListed sees the rules before or after the change.
//
// Standard rules (flags bit 0 clear) are merged: a new rule joins the first
// listed rule it overlaps, then one compaction pass merges, into every rule,
// the first later rule that overlaps it. Extended rules are only appended.
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <new>

#include "core/atomic_fields.h"
#include "core/list_guard.h"
#include "core/listed_objects.h"

namespace {

constexpr unsigned long kExtendedListBit = 0x1;
constexpr uint8_t kMaskAcceptsByDefault = 1;

CRuleList& SelectedList(CZelmorCANDevice& device, unsigned long flags) {
    return device.filterRules[(flags & kExtendedListBit) ? 1 : 0];
}

bool SameBounds(const CRule* a, const CRule* b) { return a->upper == b->upper && a->lower == b->lower; }

// The test that lets a new rule join a listed one (new against listed).
bool JoinsListed(CRule* incoming, CRule* listed) {
    return incoming->Intersects(listed) || incoming->IsContainedIn(listed) ||
           listed->IsContainedIn(incoming) || SameBounds(incoming, listed);
}

// The compaction test of a later rule against an earlier one.
bool MergesInto(CRule* later, CRule* earlier) {
    return later->Intersects(earlier) || later->IsContainedIn(earlier) || earlier->IsContainedIn(later);
}

// One pass: at most one later rule is merged into each rule.
void CompactStandardRules(CRuleList& list) {
    for (__object_list_member* a = list.head; a; a = a->next) {
        CRule* earlier = static_cast<CRule*>(a->object);
        for (__object_list_member* b = a->next; b; b = b->next) {
            CRule* later = static_cast<CRule*>(b->object);
            if (!MergesInto(later, earlier)) continue;
            *earlier + *later;
            list.Remove(later);
            delete later;
            break;
        }
    }
}

// Appends a rule the list then owns; -24 (and the rule destroyed) when no link.
long AppendOwned(CRuleList& list, CRule* rule) {
    const long added = list.Add(rule);
    if (added != QBX_OK) delete rule;
    return added;
}

CRule* NewRule(unsigned long lower, unsigned long upper, const char* name, unsigned long action) {
    CRule* rule = new (std::nothrow) CRule();
    if (!rule) return nullptr;
    rule->lower = static_cast<int32_t>(lower);
    rule->upper = static_cast<int32_t>(upper);
    rule->action = static_cast<uint32_t>(action);
    rule->SetName(name);
    return rule;
}

long AddExtendedRule(CRuleList& list, CRule* rule) {
    qbx::ListGuard guard(list);
    return AppendOwned(list, rule) == QBX_OK ? long{QBX_OK} : long{QBX_E_NO_MEMORY};
}

// Joins the new rule into the first listed one it meets and compacts, or
// appends it.
long AddStandardRule(CRuleList& list, CRule* rule) {
    qbx::ListGuard guard(list);
    CRule* joined = qbx::FindListed<CRule>(list, [rule](CRule* listed) { return JoinsListed(rule, listed); });
    if (!joined) return AppendOwned(list, rule) == QBX_OK ? long{QBX_OK} : long{QBX_E_NO_MEMORY};
    *joined + *rule;
    delete rule;
    CompactStandardRules(list);
    return QBX_OK;
}

// Unlinks the caller's rule, or else a listed one with the same bounds, which
// is then destroyed (the list owned it).
long RemoveRule(CRuleList& list, CRule* rule) {
    qbx::ListGuard guard(list);
    // The caller's own rule, when listed, is the match that goes: with equal
    // bounds listed twice (extended list), removing the other one would leave
    // the caller holding a rule that is still listed.
    CRule* listed = list.Search(rule) ? rule : qbx::FindListed<CRule>(list, [rule](CRule* candidate) {
        return SameBounds(candidate, rule);
    });
    if (!listed) return QBX_DECLINED;
    const long removed = list.Remove(listed);
    if (removed != QBX_OK) return removed;
    // The caller owns the very rule it passed; any other match was the list's.
    if (listed != rule && !list.Search(listed)) delete listed;
    return QBX_DECLINED;
}

}  // namespace

long CZelmorCANDevice::SetFilterRule(unsigned long lower, unsigned long upper, char* name,
                                     unsigned long action, unsigned long flags) {
    CRule* rule = NewRule(lower, upper, name, action);
    if (!rule) return QBX_E_NO_MEMORY;
    const long added = (flags & kExtendedListBit) ? AddExtendedRule(filterRules[1], rule)
                                                  : AddStandardRule(filterRules[0], rule);
    if (added != QBX_OK) return added;
    UpdateFilterRules(0);
    return QBX_DECLINED;
}

CRule* CZelmorCANDevice::GetFirstFilterRule(unsigned long flags) {
    return static_cast<CRule*>(SelectedList(*this, flags).GetHead());
}

CRule* CZelmorCANDevice::GetNextFilterRule(CRule* rule, unsigned long flags) {
    if (!rule) return nullptr;
    return static_cast<CRule*>(SelectedList(*this, flags).GetNext(rule));
}

long CZelmorCANDevice::DeleteFilterRule(CRule* rule, unsigned long flags) {
    if (!rule) return QBX_E_NULL_POINTER;
    return RemoveRule(SelectedList(*this, flags), rule);
}

long CZelmorCANDevice::SetDefaultFilterMask(unsigned char mask) {
    qbx::StoreField(info.defaultFilterMask, mask);
    const uint32_t action = mask == kMaskAcceptsByDefault ? 0 : 1;
    {
        qbx::ListGuard guard(filterRules[0]);
        qbx::ForEachListed<CRule>(filterRules[0], [action](CRule* rule) { rule->action = action; });
    }
    return UpdateFilterRules(0);
}

unsigned char CZelmorCANDevice::GetDefaultFilterMask() { return qbx::LoadField(info.defaultFilterMask); }
