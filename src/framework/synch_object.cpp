// Counting semaphore object on the platform's semaphore operations.
#include <qbxl2/objects.h>
#include <qbxl2/result_codes.h>

#include "platform/platform.h"

namespace {

// A timeout of 0xFFFFFFFF ms waits without limit, as on the original 32-bit
// platform. `unsigned long` is wider here: anything at or above that value also
// means "no limit" (more than 49 days is not a time-out anyone waits for).
uint32_t PlatformTimeout(unsigned long timeout)
{
    return timeout >= qbx::os::kInfinite ? qbx::os::kInfinite : static_cast<uint32_t>(timeout);
}

}  // namespace

CWin32SynchObject::CWin32SynchObject(long initialCount, long maximumCount)
    : handle(qbx::os::MakeSemaphore(initialCount, maximumCount))
{
}

CWin32SynchObject::~CWin32SynchObject()
{
    if (handle != QBX_NO_HANDLE) {
        qbx::os::CloseHandle(handle);
        handle = QBX_NO_HANDLE;
    }
}

long CWin32SynchObject::Wait(unsigned long timeout)
{
    if (handle == QBX_NO_HANDLE)
        return QBX_E_NULL_POINTER;
    switch (qbx::os::WaitOne(handle, PlatformTimeout(timeout))) {
    case 0:
        return QBX_OK;
    case qbx::os::kWaitTimeout:
        return QBX_E_TIMEOUT;
    default:
        return QBX_E_SEMAPHORE;
    }
}

long CWin32SynchObject::Release(long count)
{
    if (handle == QBX_NO_HANDLE)
        return QBX_E_NULL_POINTER;
    return qbx::os::ReleaseSemaphore(handle, count) ? QBX_OK : QBX_E_SEMAPHORE;
}

CSynchObject::CSynchObject(long initialCount, long maximumCount)
    : CWin32SynchObject(initialCount, maximumCount)
{
}

CSynchObject::~CSynchObject() {}
