// Automatic bit-rate detection at the common driver layer: the candidate list
// and the start and stop of a run. Drivers whose device runs the detection
// replace the run operations and use the same flag. Changes of the list are
// made under its ListGuard; a detection thread reads it with qbx::ReadListed.
#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <new>

#include "core/atomic_fields.h"
#include "core/list_guard.h"
#include "core/listed_objects.h"

namespace {
bool SupportsAutoBaud(const CZelmorCANDevice& device) {
    return (qbx::LoadField(device.info.capabilities) & QBX_CAP_AUTOBAUD) != 0;
}
}  // namespace

long CZelmorCANDevice::AddAutoBaudItem(unsigned short bitRate, int tries, int tryParam,
                                       unsigned char isMacro) {
    if (!SupportsAutoBaud(*this)) return QBX_E_NOT_SUPPORTED;
    const unsigned short macro = isMacro ? bitRate : GetBitRateMacro(bitRate);
    CAutoBaudItem* item = new (std::nothrow) CAutoBaudItem(
        bitRate, macro, static_cast<unsigned short>(tries), static_cast<unsigned short>(tryParam));
    if (!item) return QBX_E_NO_MEMORY;
    qbx::ListGuard guard(autoBaudItems);
    const long added = autoBaudItems.Add(item);
    if (added != QBX_OK) delete item;
    return added;
}

// The items are the list's: removing them destroys them.
long CZelmorCANDevice::DeleteAutoBaudItems() {
    if (!SupportsAutoBaud(*this)) return QBX_E_NOT_SUPPORTED;
    qbx::ListGuard guard(autoBaudItems);
    qbx::DestroyListed(autoBaudItems);
    return QBX_OK;
}

CQBXObject* CZelmorCANDevice::GetAutoBaudHeadItem() { return autoBaudItems.GetHead(); }

CQBXObject* CZelmorCANDevice::GetAutoBaudNextItem(CQBXObject* item) {
    if (!item) return nullptr;
    return autoBaudItems.GetNext(item);
}

long CZelmorCANDevice::RunActiveAutoDetection() {
    if (qbx::LoadField(autoDetectionRunning) == 1) return QBX_E_DETECTION_RUNNING;
    qbx::StoreField(autoDetectionRunning, 1);
    qbx::ReadListed<CAutoBaudItem>(autoBaudItems, [](CAutoBaudItem* item) { item->StartRun(); });
    return QBX_OK;
}

long CZelmorCANDevice::RunPassiveAutoDetection() { return CZelmorCANDevice::RunActiveAutoDetection(); }

long CZelmorCANDevice::StopAutoDetection() {
    if (qbx::LoadField(autoDetectionRunning) == 1) qbx::StoreField(autoDetectionRunning, 0);
    return QBX_OK;
}
