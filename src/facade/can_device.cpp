// CCANDevice: construction from a name (the driver factory), destruction,
// forwarding of the bus operations, the four Send operations and result texts.
#include <qbxl2/can_device.h>
#include <qbxl2/frame_check.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/atomic_fields.h"
#include "facade/call_gate.h"
#include "facade/driver_kinds.h"
#include "facade/facade_driver.h"

namespace {

constexpr size_t kMaxNameLength = 259;
constexpr int kMaxVariadicBytes = 8;
constexpr char kVersionName[] = "Zelmor CAN framework";
constexpr long kVersionMajor = 1;
constexpr long kVersionMinor = 3;
constexpr long kVersionBuild = 905;

// Cuts the name at its first ':' and, after that, at the next one; the texts
// after the cuts become the second and third fields.
void SplitNameFields(char* name, char** second, char** third) {
    char* cut = std::strchr(name, ':');
    if (!cut) return;
    *cut = '\0';
    *second = cut + 1;
    cut = std::strchr(*second, ':');
    if (!cut) return;
    *cut = '\0';
    *third = cut + 1;
}

bool BusUnavailable(const CZelmorCANDevice* driver) {
    return qbx::LoadField(driver->status.busUnavailable) == 1;
}

// Checked before a frame is built: a `long` identifier outside 0..0x1FFFFFFF
// would be cut to the frame's 32-bit field (and could pass as another id), a
// negative length would be stored as 0, and a length above 8 is refused before
// the caller's data is read. The frame check then sees the built frame.
bool FitsFrameFields(long id, int len) {
    return id >= 0 && static_cast<unsigned long>(id) <= qbx::kMaxExtendedId && len >= 0 &&
           static_cast<unsigned>(len) <= qbx::kMaxFrameLength;
}

}  // namespace

CCANDevice::CCANDevice(char* name)
    : srBit4(0), srBit3(0), srBit2(0), srBit1(0), srBit0(255),
      mrBit7(0), mrBit6(0), mrBit5(0), mrBit4(0), mrBit3(0), mrBit2(0), mrBit1(0), mrBit0(0),
      rxerr(0),
      txerr(0),
      ecc(0),
      quota(0),
      versionInfo(new (std::nothrow) CVersionInfo(const_cast<char*>(kVersionName), kVersionMajor,
                                                  kVersionMinor, kVersionBuild)),
      driver(nullptr),
      deviceType(0),
      secondNameField(nullptr),
      thirdNameField(nullptr),
      defaultSetupFlags(0),
      callGate(qbx::CallGate::NewBlock()) {
    deviceName[0] = '\0';
    if (!name) return;
    const size_t length = strnlen(name, kMaxNameLength);
    std::memcpy(deviceName, name, length);
    deviceName[length] = '\0';
    SplitNameFields(deviceName, &secondNameField, &thirdNameField);

    // The first kind whose key the name contains decides the driver. A name
    // that matches none gets no driver (and is not looked up as a network host).
    const qbx::DriverKind* kind = qbx::KindForName(deviceName);
    if (kind && kind->create) deviceType = static_cast<int32_t>(kind->create(*this));
}

CCANDevice::~CCANDevice() {
    StopDevice();
    qbx::CallGate::ReleaseBlock(*this);
    delete versionInfo;
    versionInfo = nullptr;
}

void CCANDevice::StopDevice() { qbx::CallGate::Stop(*this); }

char* CCANDevice::GetDeviceName() { return deviceName; }

long CCANDevice::Setup(unsigned long flags) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->Setup(flags ? flags : defaultSetupFlags) : qbx::kNoDriver;
}

long CCANDevice::BusOn(unsigned short bitRate, unsigned char isMacro) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->BusOn(bitRate, isMacro) : qbx::kNoDriver;
}

long CCANDevice::BusOff() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->BusOff() : qbx::kNoDriver;
}

long CCANDevice::TermOn() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->TermOn() : qbx::kNoDriver;
}

long CCANDevice::TermOff() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->TermOff() : qbx::kNoDriver;
}

long CCANDevice::Reset() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->Reset() : qbx::kNoDriver;
}

long CCANDevice::SetListenOnlyMode(unsigned char on) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->SetListenOnlyMode(on) : qbx::kNoDriver;
}

long CCANDevice::SetLatencyBudget(unsigned long microseconds) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->SetLatencyBudget(microseconds) : qbx::kNoDriver;
}

unsigned long CCANDevice::GetLatencyBudget() {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->GetLatencyBudget() : 0;
}

long CCANDevice::SetDeviceBErrQuota(unsigned char value) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    return device ? device->SetDeviceBErrQuota(value) : long{QBX_OK};
}

long CCANDevice::Send(long id, char len, unsigned char* data) {
    return Send(id, static_cast<char>(0), static_cast<char>(0), len, data);
}

long CCANDevice::Send(long id, char ext, char rtr, char len, unsigned char* data) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    if (!device) return QBX_E_NOT_OPEN;
    if (BusUnavailable(device)) return QBX_E_BUS_UNAVAILABLE;
    if (!FitsFrameFields(id, len)) return QBX_E_INVALID_VALUE;
    if (len > 0 && !data) return QBX_E_NULL_POINTER;
    CCANRequest* request = new (std::nothrow)
        CCANRequest(0, static_cast<unsigned long>(id), rtr, len, data, ext);
    if (!request) return QBX_E_NO_MEMORY;
    return SendBuilt(device, request);
}

// Data values follow `id` as int values; each counts as its low 16 bits, the
// list ends at the first value <= 0, and after 8 bytes no further argument is read.
long CCANDevice::Send(long id, ...) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    if (!device) return QBX_E_NOT_OPEN;
    if (BusUnavailable(device)) return QBX_E_BUS_UNAVAILABLE;
    unsigned char bytes[kMaxVariadicBytes];
    int count = 0;
    va_list values;
    va_start(values, id);
    while (count < kMaxVariadicBytes) {
        const int16_t value = static_cast<int16_t>(va_arg(values, int));
        if (value <= 0) break;
        bytes[count++] = static_cast<unsigned char>(value & 0xFF);
    }
    va_end(values);
    if (!FitsFrameFields(id, count)) return QBX_E_INVALID_VALUE;
    CCANRequest* request = new (std::nothrow)
        CCANRequest(0, static_cast<unsigned long>(id), 0, static_cast<char>(count), bytes, 0);
    if (!request) return QBX_E_NO_MEMORY;
    return SendBuilt(device, request);
}

// A caller's request is handed over only when the driver answers 0.
long CCANDevice::Send(CCANRequest* request) {
    const qbx::DeviceCall call(*this);
    CZelmorCANDevice* device = call.Driver();
    if (!device) return QBX_E_NOT_OPEN;
    if (!request) return QBX_E_NULL_POINTER;
    const long checked = qbx::CheckFrame(*request, qbx::LoadField(device->fdFrames) != 0);
    if (checked != QBX_OK) return checked;   // the request stays the caller's
    const long result = device->Send(request);
    if (result != QBX_DECLINED) return result;
    delete request;
    return QBX_OK;
}

// A request the facade built: destroyed unless `device` took it over (0).
long CCANDevice::SendBuilt(CZelmorCANDevice* device, CCANRequest* request) {
    const long checked = qbx::CheckFrame(*request, qbx::LoadField(device->fdFrames) != 0);
    if (checked != QBX_OK) {
        delete request;
        return checked;
    }
    const long result = device->Send(request);
    if (result == QBX_OK) return QBX_OK;
    delete request;
    return result == QBX_DECLINED ? long{QBX_OK} : result;
}

void CCANDevice::AppendErrText(long code, char* text) {
    if (!text) return;
    char chosen[64];
    if (code == QBX_E_NOT_SUPPORTED) {
        std::snprintf(chosen, sizeof chosen, "%s", "function not supported by the device");
    } else {
        std::snprintf(chosen, sizeof chosen, "Unknown error code %i", static_cast<int>(code));
    }
    std::strcat(text, chosen);
}
