#ifndef QBX_CORE_LIST_GUARD_H
#define QBX_CORE_LIST_GUARD_H

// The driver's rule and autobaud lists are changed on the application's thread
// while driver threads read them (a software filter on a simulator thread, a
// detection thread walking the candidates). A ListGuard held around every
// change and every such reader makes each reader see a whole list, before or
// after a change, and never a rule or item that a change destroyed. The lists
// keep their public layout: the guards are a fixed pool of mutexes chosen by
// the list's address. Hold a guard briefly and call no hook under it.

#include <qbxl2/objects.h>
#include <qbxl2/rule.h>

#include <mutex>
#include <vector>

#include "core/listed_objects.h"

namespace qbx {

class ListGuard {
public:
    explicit ListGuard(const CQBXObjectList& list);
    ListGuard(const ListGuard&) = delete;
    ListGuard& operator=(const ListGuard&) = delete;

private:
    std::lock_guard<std::mutex> held_;
};

// Reader for driver threads: calls fn(T*) for every listed object, in list
// order, under the list's guard. fn must not change the list nor call hooks.
template <class T, class Fn>
void ReadListed(const CQBXObjectList& list, Fn&& fn) {
    ListGuard guard(list);
    ForEachListed<T>(list, fn);
}

// The first listed object for which pred(T*) holds, under the list's guard,
// passed to use(T*) (null when none) while the guard is still held.
template <class T, class Pred, class Use>
auto ReadFirstListed(const CQBXObjectList& list, Pred&& pred, Use&& use) {
    ListGuard guard(list);
    return use(FindListed<T>(list, pred));
}

// A copy of the listed objects' values (copy(T*) gives one), taken under the
// list's guard: a driver loads the copy into its device without the guard,
// while other threads may change the list.
template <class T, class Copy>
auto CopyListed(const CQBXObjectList& list, Copy&& copy) {
    std::vector<decltype(copy(static_cast<const T*>(nullptr)))> values;
    ReadListed<T>(list, [&](const T* object) {
        if (object) values.push_back(copy(object));
    });
    return values;
}

// What a driver loads of a rule into its device.
struct ListedRule {
    int32_t lower;
    int32_t upper;
    uint32_t action;
};

inline std::vector<ListedRule> CopyRules(const CRuleList& list) {
    return CopyListed<CRule>(list, [](const CRule* rule) { return ListedRule{rule->lower, rule->upper, rule->action}; });
}

}  // namespace qbx

#endif
