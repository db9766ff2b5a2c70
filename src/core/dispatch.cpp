// DispatchRequest: the one path from a driver to the application's hooks.
//
// Hot path (every received frame): no allocation, no lock. A LifeGuard on the
// stack tells whether a facade hook destroyed the device; after that nothing
// of the device is touched (a declined request is still destroyed).
#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/atomic_fields.h"
#include "core/frame_counters.h"
#include "core/life_guard.h"
#include "core/listed_objects.h"
#include "platform/platform.h"

namespace {

using qbx::LifeGuard;

constexpr uint16_t kAutoBaudEnded = 2;
constexpr uint16_t kAutoBaudDetected = 3;

// Status and control replies may arrive as CStatusRequest or CCtrlRequest
// objects (drivers differ; the type code decides). Neither class adds fields,
// so the hooks see the same layout; the cast does not claim a dynamic type.
template <class Target>
Target* AsReply(CRequest* request) {
    return reinterpret_cast<Target*>(request);
}

// The facade the driver reports to, read once per request: a stop that parks
// the driver for the application's calls still running cuts it off.
CCANDevice* Facade(CZelmorCANDevice& device) {
    return std::atomic_ref<CCANDevice*>(device.parent).load(std::memory_order_acquire);
}

long DispatchFrame(CZelmorCANDevice& device, CCANRequest* frame, const LifeGuard& guard) {
    qbx::CountReportedFrame(device.status, *frame);
    if (CCANDevice* facade = Facade(device)) {
        const long result = facade->OnMessage(frame);
        if (result != QBX_DECLINED || guard.Gone()) return result;
    }
    return device.OnMessage(frame);
}

// The driver records the report first. A result other than -14 means the
// driver kept the request, so it is not offered to the facade as well.
long DispatchError(CZelmorCANDevice& device, CErrRequest* report, const LifeGuard& guard) {
    const long result = device.OnError(report);
    if (result != QBX_DECLINED || guard.Gone()) return result;
    if (CCANDevice* facade = Facade(device)) return facade->OnError(report);
    return result;
}

// "Firmware:\n<text>" from the data area, read as a text of at most its 256
// bytes and cut to the 255 characters of the field.
void RecordVersionText(char (&field)[256], const char* label, const CRequest* reply) {
    const char* text = reinterpret_cast<const char*>(reply->dataArea);
    const int length = static_cast<int>(strnlen(text, sizeof reply->dataArea));
    char formatted[256];
    std::snprintf(formatted, sizeof formatted, "%s\n%.*s", label, length, text);
    qbx::StoreText(field, formatted, sizeof formatted);
}

long DispatchStatus(CZelmorCANDevice& device, CRequest* reply, const LifeGuard& guard) {
    CStatusRequest* status = AsReply<CStatusRequest>(reply);
    if (CCANDevice* facade = Facade(device)) {
        const long result = facade->OnStatus(status);
        if (result != QBX_DECLINED || guard.Gone()) return result;
    }
    return device.OnStatus(status);
}

long DispatchOtherControl(CZelmorCANDevice& device, CRequest* reply, const LifeGuard& guard) {
    CCtrlRequest* control = AsReply<CCtrlRequest>(reply);
    if (CCANDevice* facade = Facade(device)) {
        const long result = facade->OnControl(control);
        if (result != QBX_DECLINED || guard.Gone()) return result;
    }
    return device.OnControl(control);
}

long DispatchControl(CZelmorCANDevice& device, CRequest* reply, const LifeGuard& guard) {
    switch (reply->subType) {
    case QBX_CONTROL_STATUS:
        return DispatchStatus(device, reply, guard);
    case QBX_CONTROL_FIRMWARE_VERSION:
        RecordVersionText(device.info.firmwareText, "Firmware:", reply);
        qbx::os::SetEvent(device.firmwareEvent);
        return QBX_DECLINED;
    case QBX_CONTROL_LOADER_VERSION:
        RecordVersionText(device.info.loaderText, "Firware loader:", reply);
        return QBX_DECLINED;
    default:
        return DispatchOtherControl(device, reply, guard);
    }
}

// Updates the candidate list and ends the run on a final result.
void ApplyAutoBaudResult(CZelmorCANDevice& device, uint16_t macro, uint16_t resultStatus) {
    const bool final = resultStatus == kAutoBaudEnded || resultStatus == kAutoBaudDetected;
    bool ended = macro == 0 && resultStatus == kAutoBaudEnded;
    qbx::ForEachListed<CAutoBaudItem>(device.autoBaudItems, [&](CAutoBaudItem* item) {
        item->ApplyResult(macro, resultStatus);
        if (final && item->bitRateMacro == macro) ended = true;
    });
    if (ended) qbx::StoreField(device.autoDetectionRunning, 0);
}

long DispatchAutoBaud(CZelmorCANDevice& device, CAutoBaudRequest* result, const LifeGuard& guard) {
    ApplyAutoBaudResult(device, result->GetBitRateMacro(), result->GetStatus());
    if (CCANDevice* facade = Facade(device)) {
        const long kept = facade->OnAutoBaud(result);
        if (kept != QBX_DECLINED || guard.Gone()) return kept;
    }
    return device.OnAutoBaud(result);
}

}  // namespace

long CZelmorCANDevice::DispatchRequest(CRequest* request) {
    if (!request) return QBX_DECLINED;
    LifeGuard guard(this);
    long result;
    switch (request->type) {
    case QBX_REQUEST_CAN:
        result = DispatchFrame(*this, static_cast<CCANRequest*>(request), guard);
        break;
    case QBX_REQUEST_ERROR:
        result = DispatchError(*this, static_cast<CErrRequest*>(request), guard);
        break;
    case QBX_REQUEST_CONTROL:
        result = DispatchControl(*this, request, guard);
        break;
    case QBX_REQUEST_AUTOBAUD:
        result = DispatchAutoBaud(*this, static_cast<CAutoBaudRequest*>(request), guard);
        break;
    default:   // no hook for this type
        result = QBX_DECLINED;
        break;
    }
    if (result != QBX_DECLINED) return result;   // a hook kept it
    delete request;
    return QBX_OK;
}
