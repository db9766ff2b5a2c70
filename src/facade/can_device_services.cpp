// CCANDevice services: the hooks' default bodies, filter rules, automatic
// bit-rate detection, device information, status and capabilities, and the
// enumeration of the devices present.
#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <cstring>

#include "core/atomic_fields.h"
#include "core/controller_status.h"
#include "facade/call_gate.h"
#include "facade/driver_kinds.h"
#include "facade/facade_driver.h"

namespace {
// IsAutoDetectionRunning without a driver: the low byte of -6.
constexpr unsigned char kNoDriverRunningValue = static_cast<unsigned char>(QBX_E_NOT_OPEN);
}  // namespace

// ---- hooks ------------------------------------------------------------------

long CCANDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CCANDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }
long CCANDevice::OnMessage(CCANRequest*) { return QBX_DECLINED; }
long CCANDevice::OnError(CErrRequest*) { return QBX_DECLINED; }

// Keeps the facade's copy of the controller-status block; declines, so that
// the driver records the same report.
long CCANDevice::OnStatus(CStatusRequest* request) {
    // Tested before the request is read, so a null request declines and leaves the facade's stored
    // status as it was.
    if (!request) return QBX_DECLINED;
    // Through the base pointer the lookup of dataArea starts in CRequest, so the bytes decoded are
    // the base record's whatever CStatusRequest declares.
    const CRequest* report = request;
    qbx::DecodeStatusReport(*this, report->dataArea);
    return QBX_DECLINED;
}

// ---- filter rules -----------------------------------------------------------

long CCANDevice::SetFilterRule(unsigned long lower, unsigned long upper, char* name,
                               unsigned long action, unsigned long flags) {
    // The named object lives until the return, so outside a hook its count covers the driver's
    // whole run: a StopDevice on another thread meanwhile parks the driver, and the last call to
    // leave deletes it. A temporary would drop the count before the driver is used.
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->SetFilterRule(lower, upper, name, action, flags) : qbx::kNoDriver;
}

CRule* CCANDevice::GetFirstFilterRule(unsigned long flags) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // The count ends with this return and does not cover the rule handed back, so the caller must
    // keep StopDevice away while it walks the rules.
    return device ? device->GetFirstFilterRule(flags) : nullptr;
}

CRule* CCANDevice::GetNextFilterRule(CRule* rule, unsigned long flags) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->GetNextFilterRule(rule, flags) : nullptr;
}

long CCANDevice::DeleteFilterRule(CRule* rule, unsigned long flags) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->DeleteFilterRule(rule, flags) : qbx::kNoDriver;
}

// By bounds: a temporary rule names them; 0 whether or not one was listed.
long CCANDevice::DeleteFilterRule(unsigned long lower, unsigned long upper, unsigned long flags) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    if (!device) return QBX_E_NOT_OPEN;
    // Lives on this stack frame, so it can only serve the driver as a search key during the call.
    CRule bounds;
    // The casts keep the low 32 bits: 0x7FF stays 2047, while 0xFFFFFFFF becomes -1.
    bounds.lower = static_cast<int32_t>(lower);
    bounds.upper = static_cast<int32_t>(upper);
    const long result = device->DeleteFilterRule(&bounds, flags);
    // Only a decline is turned into success; other results of the driver reach the caller
    // unchanged.
    return result == QBX_DECLINED ? long{QBX_OK} : result;
}

long CCANDevice::SetDefaultFilterMask(unsigned char mask) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->SetDefaultFilterMask(mask) : qbx::kNoDriver;
}

unsigned char CCANDevice::GetDefaultFilterMask() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // Without a driver the answer is 0, which a caller cannot tell from a mask of 0.
    return device ? device->GetDefaultFilterMask() : 0;
}

// ---- automatic bit-rate detection -------------------------------------------

long CCANDevice::AddAutoBaudItem(unsigned short bitRate, int tries, int tryParam) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->AddAutoBaudItem(bitRate, tries, tryParam, 0) : qbx::kNoDriver;
}

long CCANDevice::DeleteAutoBaudItems() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->DeleteAutoBaudItems() : qbx::kNoDriver;
}

CQBXObject* CCANDevice::GetAutoBaudHeadItem() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->GetAutoBaudHeadItem() : nullptr;
}

CQBXObject* CCANDevice::GetAutoBaudNextItem(CQBXObject* item) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // Null also stands for a missing driver, so a loop that runs until null ends if the device is
    // stopped between two steps.
    return device ? device->GetAutoBaudNextItem(item) : nullptr;
}

long CCANDevice::RunActiveAutoDetection() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // A StopDevice made elsewhere outside a hook returns only after this call has left the driver,
    // however long the driver stays in it.
    return device ? device->RunActiveAutoDetection() : qbx::kNoDriver;
}

long CCANDevice::RunPassiveAutoDetection() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->RunPassiveAutoDetection() : qbx::kNoDriver;
}

long CCANDevice::StopAutoDetection() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // The gate counts calls and does not serialise them, so this can enter the driver while
    // another thread is still inside a detection call.
    return device ? device->StopAutoDetection() : qbx::kNoDriver;
}

unsigned char CCANDevice::IsAutoDetectionRunning() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // Without a driver this yields 250 (256 - 6), which is non-zero, so a plain truth test does
    // not tell it from a running detection.
    return device ? qbx::LoadField(device->autoDetectionRunning) : kNoDriverRunningValue;
}

// ---- information, status, capabilities --------------------------------------

long CCANDevice::GetDeviceInfo(__deviceInfo* target) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->GetDeviceInfo(target) : qbx::kNoDriver;
}

long CCANDevice::GetDeviceStatus(__deviceStatus* target) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // May block: the FTDI driver sends a query and waits up to 1000 ms for the reply. On
    // QBX_E_TIMEOUT it has still passed the target to its base class, so filled fields do not
    // prove a fresh report.
    return device ? device->GetDeviceStatus(target) : qbx::kNoDriver;
}

long CCANDevice::GetDeviceCaps(unsigned long* caps) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    // The driver is tested first, so a null caps on a stopped device gives QBX_E_NOT_OPEN.
    if (!device) return QBX_E_NOT_OPEN;
    if (!caps) return QBX_E_NULL_POINTER;
    __deviceInfo record{};   // a driver's GetDeviceInfo may leave fields unwritten
    const long result = device->GetDeviceInfo(&record);
    // On failure the caller's value stays untouched.
    if (result == QBX_OK) *caps = record.capabilities;
    return result;
}

// ---- enumeration ------------------------------------------------------------

// Every kind of the driver table in its order, each appended from the first
// free entry.
char CCANDevice::GetDeviceNames(__devNameStringsWithDesc* list, int count, unsigned long flags) {
    if (!list || count <= 0) return 0;
    // Enumerators such as the FTDI one take the first entry with an empty name as free, so
    // leftover text in the caller's array would make them skip entries.
    std::memset(list, 0, sizeof *list * static_cast<size_t>(count));
    int total = 0;
    for (const qbx::DriverKind& kind : qbx::DriverKinds()) {
        // One shared bit is enough to leave a kind out; a kind whose skipFlag is 0 cannot be
        // skipped.
        if (!kind.enumerate || (flags & kind.skipFlag)) continue;
        // Each kind gets the whole list, not an offset. The cast matters where char is signed: a
        // count of 200 arrives as -56 and is added as 200 again.
        total += static_cast<unsigned char>(kind.enumerate(list, count));
    }
    return static_cast<char>(total);
}
