#ifndef QBX_CORE_LISTED_OBJECTS_H
#define QBX_CORE_LISTED_OBJECTS_H

// Walks over the driver's own lists (rules, autobaud items). They follow the
// links directly: a walk with GetHead + GetNext searches from the head at
// every step.

#include <qbxl2/objects.h>

namespace qbx {

// Calls fn(T*) for every listed object in list order. fn must not change the list.
template <class T, class Fn>
void ForEachListed(const CQBXObjectList& list, Fn&& fn) {
    for (const __object_list_member* link = list.head; link; link = link->next) {
        fn(static_cast<T*>(link->object));
    }
}

// The first listed object for which pred(T*) holds, or null.
template <class T, class Pred>
T* FindListed(const CQBXObjectList& list, Pred&& pred) {
    for (const __object_list_member* link = list.head; link; link = link->next) {
        T* object = static_cast<T*>(link->object);
        if (pred(object)) return object;
    }
    return nullptr;
}

// Empties a list that owns its objects, destroying each object once (also one
// that is listed more than once).
inline void DestroyListed(CQBXObjectList& list) {
    while (list.head) {
        CQBXObject* object = list.head->object;
        while (list.Remove(object) == 0) {
        }
        delete object;
    }
}

}  // namespace qbx

#endif
