#ifndef QBXL2_OBJECTS_H
#define QBXL2_OBJECTS_H

// Root object, the list family, the counting-semaphore object and the version
// record. None of these classes takes a lock: a list is used by one thread at a
// time. The semaphore objects are safe to use from several threads.

#include "export.h"

class CRequest;
class CCANRequest;

// Root of all framework objects (requests, autobaud items, rules).
class QBX_API CQBXObject {
public:
    CQBXObject() {}
    virtual ~CQBXObject();
};

// One link of a CQBXObjectList; Search hands it out.
struct __object_list_member {
    uint32_t index;                  // 0 in an empty list, else predecessor's index + 1; never renumbered
    CQBXObject* object;              // the listed object
    __object_list_member* next;      // null at the tail
    __object_list_member* prev;      // null at the head
};

// Doubly linked list of object pointers. It owns its links, never the listed
// objects; an object may be listed more than once and every lookup finds its
// first link. Lists cannot be copied.
class QBX_API CQBXObjectList {
public:
    CQBXObjectList();
    virtual ~CQBXObjectList();                  // releases the links; the objects stay
    virtual long Add(CQBXObject* object);       // append: 0, or -24 (list unchanged)
    virtual CQBXObject* GetHead();              // first object or null
    virtual long RemoveHead();                  // 0, or -13 when empty

    // The object after the first link holding `object`; null when it is not
    // listed or last. Searches from the head, so a walk with GetNext is quadratic:
    // library code walks the links directly.
    CQBXObject* GetNext(CQBXObject* object);
    __object_list_member* Search(CQBXObject* object);   // first link holding it, or null
    long Remove(CQBXObject* object);                    // 0, or -13 when not listed
    unsigned long GetSize();

    __object_list_member* head;
    uint32_t count;

    // A copy would share the links with its source.
    CQBXObjectList(const CQBXObjectList&) = delete;
    CQBXObjectList& operator=(const CQBXObjectList&) = delete;
};

class QBX_API CRequestList : public CQBXObjectList {
public:
    CRequestList();
    virtual ~CRequestList();
    using CQBXObjectList::GetHead;
    // The first listed object as a request; `type` is accepted and not used.
    CRequest* GetHead(unsigned short type);
};

// Holds CRule pointers; does not own them.
class QBX_API CRuleList : public CQBXObjectList {
public:
    CRuleList();
    virtual ~CRuleList();
};

// FIFO of CCANRequest copies that it owns. Write stores a copy, Read moves the
// oldest copy out and destroys it. Destroying the FIFO destroys the copies it
// still holds. Not blocking, no capacity limit, no lock.
class QBX_API CCANRequestFifo : public CRequestList {
public:
    CCANRequestFifo();
    virtual ~CCANRequestFifo();
    long Write(CCANRequest* request);   // 0; -24 when no copy or link could be made; -5 for null
    long Read(CCANRequest* request);    // 0; -13 when empty (request unchanged); -5 for null
};

// Counting semaphore. `handle` is QBX_NO_HANDLE when creation failed; Wait and
// Release then return -5. Cannot be copied.
class QBX_API CWin32SynchObject {
public:
    CWin32SynchObject(long initialCount = 0, long maximumCount = 1);
    virtual ~CWin32SynchObject();
    // Timeout in ms; 0xFFFFFFFF and above wait without limit.
    long Wait(unsigned long timeout);   // 0 obtained, -17 timed out, -22 wait failed, -5 no handle
    long Release(long count);           // 0, -22 refused (e.g. past the maximum; count unchanged), -5

    QBXHandle handle;

    // A copy would share the semaphore handle with its source.
    CWin32SynchObject(const CWin32SynchObject&) = delete;
    CWin32SynchObject& operator=(const CWin32SynchObject&) = delete;
};

class QBX_API CSynchObject : public CWin32SynchObject {
public:
    CSynchObject(long initialCount = 0, long maximumCount = 1000);
    virtual ~CSynchObject();
};

// Version record; ToString gives "name: major.minor.build". A name longer than
// 255 characters is cut to 255.
class QBX_API CVersionInfo {
public:
    CVersionInfo(char* name, long major, long minor, long build);
    virtual ~CVersionInfo();
    char* ToString();

    int32_t major;
    int32_t minor;
    int32_t build;
    char name[256];
    char text[1000];
};

#endif
