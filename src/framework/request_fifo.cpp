// FIFO of owned CCANRequest copies on top of the request list.
#include <new>

#include <qbxl2/objects.h>
#include <qbxl2/requests.h>
#include <qbxl2/result_codes.h>

CCANRequestFifo::CCANRequestFifo() {}

CCANRequestFifo::~CCANRequestFifo()
{
    // The stored copies are reachable through nothing else: destroy them here.
    // The base destructor then releases no links, as none are left.
    while (head != nullptr) {
        CQBXObject* copy = head->object;
        CQBXObjectList::RemoveHead();
        delete copy;
    }
}

long CCANRequestFifo::Write(CCANRequest* request)
{
    if (request == nullptr)
        return QBX_E_NULL_POINTER;
    CCANRequest* copy = new (std::nothrow) CCANRequest(*request);
    if (copy == nullptr)
        return QBX_E_NO_MEMORY;
    if (Add(copy) != QBX_OK) {
        delete copy;
        return QBX_E_NO_MEMORY;
    }
    return QBX_OK;
}

long CCANRequestFifo::Read(CCANRequest* request)
{
    if (request == nullptr)
        return QBX_E_NULL_POINTER;
    // Everything Write stores is a CCANRequest.
    CCANRequest* stored = static_cast<CCANRequest*>(GetHead(QBX_REQUEST_CAN));
    if (stored == nullptr)
        return QBX_E_EMPTY;
    *request = *stored;    // copies every field and points data at request's own area
    RemoveHead();
    delete stored;
    return QBX_OK;
}
