// Root object and the doubly linked object list with its two plain subclasses.
#include <new>

#include <qbxl2/objects.h>
#include <qbxl2/requests.h>
#include <qbxl2/result_codes.h>

CQBXObject::~CQBXObject() {}

CQBXObjectList::CQBXObjectList() : head(nullptr), count(0) {}

// Frees the links but not the objects they point to, so whoever added an object still has to
// destroy it.
CQBXObjectList::~CQBXObjectList()
{
    __object_list_member* link = head;
    while (link != nullptr) {
        // The successor is read first because the link is gone after the delete.
        __object_list_member* next = link->next;
        delete link;
        link = next;
    }
    head = nullptr;
    count = 0;
}

long CQBXObjectList::Add(CQBXObject* object)
{
    __object_list_member* link = new (std::nothrow) __object_list_member;
    if (link == nullptr)
        return QBX_E_NO_MEMORY;
    link->object = object;
    link->next = nullptr;
    if (head == nullptr) {
        link->index = 0;
        link->prev = nullptr;
        head = link;
    } else {
        // No tail pointer: the link is appended after a walk to the last one.
        __object_list_member* last = head;
        while (last->next != nullptr)
            last = last->next;
        // Numbering continues from the last link and is not redone on removal: with links 0, 1, 2,
        // removing the middle one and adding another gives 0, 2, 3. An index therefore shows
        // order, not position.
        link->index = last->index + 1;
        link->prev = last;
        last->next = link;
    }
    ++count;
    return QBX_OK;
}

CQBXObject* CQBXObjectList::GetHead()
{
    return head != nullptr ? head->object : nullptr;
}

// Unlinks without destroying or returning the object; a caller that owns it must take it with
// GetHead first.
long CQBXObjectList::RemoveHead()
{
    if (head == nullptr)
        return QBX_E_EMPTY;
    __object_list_member* first = head;
    head = first->next;
    if (head != nullptr)
        head->prev = nullptr;
    delete first;
    --count;
    return QBX_OK;
}

// Compares addresses, not contents, and finds the first match when an object is listed twice.
__object_list_member* CQBXObjectList::Search(CQBXObject* object)
{
    for (__object_list_member* link = head; link != nullptr; link = link->next) {
        if (link->object == object)
            return link;
    }
    return nullptr;
}

// Null means either that the object is last or that it is not listed. Each call searches again
// from the head, so the object passed in must still be in the list.
CQBXObject* CQBXObjectList::GetNext(CQBXObject* object)
{
    __object_list_member* link = Search(object);
    if (link == nullptr || link->next == nullptr)
        return nullptr;
    return link->next->object;
}

long CQBXObjectList::Remove(CQBXObject* object)
{
    __object_list_member* link = Search(object);
    if (link == nullptr)
        return QBX_E_EMPTY;
    if (link->prev != nullptr)
        link->prev->next = link->next;
    if (link->next != nullptr)
        link->next->prev = link->prev;
    // The first link has no predecessor to relink, so head itself must move on; for a sole link it
    // becomes null.
    if (link == head)
        head = link->next;
    delete link;
    --count;
    return QBX_OK;
}

unsigned long CQBXObjectList::GetSize()
{
    return count;
}

CRequestList::CRequestList() {}

CRequestList::~CRequestList() {}

CRequest* CRequestList::GetHead(unsigned short /*type*/)
{
    // Only requests are listed in a request list; the type does not filter.
    return static_cast<CRequest*>(CQBXObjectList::GetHead());
}

CRuleList::CRuleList() {}

CRuleList::~CRuleList() {}
