// The common driver layer: construction, the status and information records,
// error bookkeeping and the default operations.
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <cstdio>
#include <cstring>

#include "core/atomic_fields.h"
#include "core/controller_status.h"
#include "core/life_guard.h"
#include "core/listed_objects.h"
#include "platform/platform.h"

namespace {

constexpr size_t kMaxNameLength = 259;
constexpr char kNoFirmwareText[] = "Firmware:\nno version information available";
constexpr char kNoLoaderText[] = "Firmware loader:\nno version information available";
constexpr uint16_t kDefaultBitRate = 1000;
// The one mask value for which SetDefaultFilterMask gives the standard rules action 0; any other
// value gives them action 1.
constexpr uint8_t kDefaultFilterMask = 1;

// The frame sent while a bit rate is tried during active detection.
constexpr unsigned long kProbeId = 0x7FF;
unsigned char kProbeData[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

// Null gives an empty string and a longer name is cut to 259 characters, so target must hold 260
// bytes including the terminator.
void CopyName(char* target, const char* name) {
    const size_t length = name ? strnlen(name, kMaxNameLength) : 0;
    if (length) std::memcpy(target, name, length);
    target[length] = '\0';
}

// Zeroing alone would leave busUnavailable at 0 and claim a usable bus before any report has
// arrived.
void ClearStatus(__deviceStatus& status) {
    std::memset(&status, 0, sizeof status);
    status.busUnavailable = 1;
}

// The memset has to come first, since it would wipe the texts and defaults; snprintf cuts each
// text to its field and terminates it.
void ClearInfo(__deviceInfo& info) {
    std::memset(&info, 0, sizeof info);
    std::snprintf(info.firmwareText, sizeof info.firmwareText, "%s", kNoFirmwareText);
    std::snprintf(info.loaderText, sizeof info.loaderText, "%s", kNoLoaderText);
    info.bitRate = kDefaultBitRate;
    info.defaultFilterMask = kDefaultFilterMask;
}

}  // namespace

CZelmorCANDevice::CZelmorCANDevice(char* name, void* parent)
    : autoBaudMessage(0, kProbeId, 0, 8, kProbeData, 0),
      autoDetectionRunning(0),
      parent(static_cast<CCANDevice*>(parent)),
      deviceType(0),
      srBit4(0), srBit3(0), srBit2(0), srBit1(0), srBit0(0),
      mrBit7(0), mrBit6(0), mrBit5(0), mrBit4(0), mrBit3(0), mrBit2(0), mrBit1(0), mrBit0(0),
      rxerr(0),
      txerr(0),
      ecc(0),
      quota(0),
      setupFlags(0),
      firmwareEvent(qbx::os::MakeEvent()),
      fdFrames(0) {
    CopyName(deviceName, name);
    ClearStatus(status);
    ClearInfo(info);
}

CZelmorCANDevice::~CZelmorCANDevice() {
    // Marked before anything is torn down, so that a hook's caller further up this thread's stack
    // finds its guard flagged; the base destructor's second mark changes nothing.
    qbx::LifeGuard::MarkGone(this);
    // DestroyListed takes no ListGuard, so the service thread is joined here before the lists go.
    // If this destructor runs on that very thread, it can't be joined, and the base destructor
    // detaches it instead.
    Destroy();   // normally done already by the concrete driver
    qbx::DestroyListed(filterRules[0]);
    qbx::DestroyListed(filterRules[1]);
    qbx::DestroyListed(autoBaudItems);
    if (firmwareEvent != QBX_NO_HANDLE) qbx::os::CloseHandle(firmwareEvent);
    firmwareEvent = QBX_NO_HANDLE;
}

long CZelmorCANDevice::OnError(CErrRequest* request) {
    if (!request) return QBX_DECLINED;
    const uint8_t* e = static_cast<CRequest*>(request)->dataArea;
    qbx::StoreField(info.controllerType, e[QBX_ERROR_BYTE_CONTROLLER_TYPE]);
    qbx::DecodeErrorReport(*this, e);
    // Overwritten by every report rather than latched, so the flag follows the latest SR byte.
    qbx::StoreField(status.busUnavailable, qbx::chip::OffBus(e[QBX_ERROR_BYTE_SR]));
    return QBX_DECLINED;
}

// Each field is loaded on its own, so the copy is no snapshot of one moment: if an 8-byte standard
// frame is counted between the two loads, reportedStdBytes includes its 8 bytes while
// reportedStdMessages still lacks the frame.
long CZelmorCANDevice::GetDeviceStatus(__deviceStatus* target) {
    if (!target) return QBX_E_NULL_POINTER;
    using qbx::LoadField;
    target->busUnavailable = LoadField(status.busUnavailable);
    target->reportedStdMessages = LoadField(status.reportedStdMessages);
    target->sentStdMessages = LoadField(status.sentStdMessages);
    target->reportedExtMessages = LoadField(status.reportedExtMessages);
    target->sentExtMessages = LoadField(status.sentExtMessages);
    target->reportedStdBytes = LoadField(status.reportedStdBytes);
    target->sentStdBytes = LoadField(status.sentStdBytes);
    target->reportedExtBytes = LoadField(status.reportedExtBytes);
    target->sentExtBytes = LoadField(status.sentExtBytes);
    return QBX_OK;
}

long CZelmorCANDevice::GetDeviceInfo(__deviceInfo* target) {
    if (!target) return QBX_E_NULL_POINTER;
    using qbx::LoadField;
    target->infoByte0 = LoadField(info.infoByte0);
    target->infoByte1 = LoadField(info.infoByte1);
    target->infoLong0 = LoadField(info.infoLong0);
    target->infoByte2 = LoadField(info.infoByte2);
    target->infoByte3 = LoadField(info.infoByte3);
    target->infoLong1 = LoadField(info.infoLong1);
    // The source field's size also bounds the target, because both records are of type
    // __deviceInfo.
    qbx::StoreText(target->firmwareText, info.firmwareText, sizeof info.firmwareText);
    qbx::StoreText(target->loaderText, info.loaderText, sizeof info.loaderText);
    target->controllerType = LoadField(info.controllerType);
    target->capabilities = LoadField(info.capabilities);
    target->bitRate = LoadField(info.bitRate);
    target->defaultFilterMask = LoadField(info.defaultFilterMask);
    return QBX_OK;
}

long CZelmorCANDevice::OnMessage(CCANRequest*) { return QBX_DECLINED; }

// Refuses whatever value is passed, 0 included, and changes no state.
long CZelmorCANDevice::SetListenOnlyMode(unsigned char) { return QBX_E_NOT_SUPPORTED; }
