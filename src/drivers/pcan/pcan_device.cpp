// CPCANDevice: PeliCAN boards behind a kernel driver, reached through 32-byte
// records carried by four device-control codes.
#include <qbxl2/pcan_device.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <qbxl2/device_codes.h>
#include <qbxl2/result_codes.h>

#include "core/atomic_fields.h"
#include "core/list_guard.h"
#include "core/frame_counters.h"
#include "core/controller_status.h"
#include "core/life_guard.h"
#include "core/send_steps.h"
#include "core/bus_on_steps.h"
#include "formats/pcan_record_codec.h"
#include "platform/platform.h"

using namespace qbx::pcan;

namespace {

constexpr uint32_t kSetupValue = 1000;
constexpr uint32_t kUsbSettleMs = 3000;
constexpr uint32_t kUsbFirmwareWaitMs = 300;
// Read rounds one OnService call makes before it yields to the wait (and so
// to the stop event); the records still waiting are read on the next call.
constexpr int kMaxReadRounds = 64;
// Records the read buffer can hold, whatever the kernel driver claims.
constexpr uint32_t kReadBufferRecords = (kReadBufferSize - kIoctlHeaderSize) / kRecordSize;

using RecordBytes = std::array<uint8_t, kRecordSize>;

}  // namespace

CPCANDevice::CPCANDevice(char* name, CCANDevice* parent)
    : CZelmorSJA1000CANDevice(name, parent), setupValue(kSetupValue) {
    waitCount = 2;
    waitObjectKind = QBX_WAIT_EVENTS;
    info.capabilities |= QBX_CAP_LISTEN_ONLY;
}

CPCANDevice::~CPCANDevice() {
    // Stop the service thread before any part of the driver is torn down.
    Destroy();
}

bool CPCANDevice::IsUsbAdapter() const { return deviceType == QBX_DEVICE_TYPE_USB_ADAPTER; }

long CPCANDevice::OnServiceStart() { return QBX_OK; }
long CPCANDevice::OnDeviceStop(int) { return QBX_OK; }
long CPCANDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CPCANDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }

// ---- the record channel -----------------------------------------------------

long CPCANDevice::IOCtl(unsigned char* record, unsigned long length) {
    if (!record) return QBX_E_NULL_POINTER;
    if (length > kSendBufferSize - kOffIoctlPayload) return QBX_E_INVALID_VALUE;
    // Only the header and the one record are read by the driver; the rest of
    // the buffer is left as it is.
    uint8_t buffer[kSendBufferSize];
    WriteIoctlHeader(buffer, 1);
    std::memcpy(buffer + kOffIoctlPayload, record, length);
    const long result = CCANWin32Device::IOCtl(kIoctlSendRecord, buffer, sizeof buffer, nullptr);
    if (result != QBX_OK) return result;   // the record stays as it was
    std::memcpy(record, buffer + kOffIoctlPayload, length);
    return QBX_OK;
}

long CPCANDevice::Create() {
    const long opened = CCANWin32Device::Create();
    if (opened == QBX_E_ALREADY_OPEN) return opened;
    const long result = opened == QBX_OK ? PrepareBoard() : opened;
    // Back to the constructed state: no thread, no open device.
    if (result != QBX_OK) Destroy();
    return result;
}

long CPCANDevice::PrepareBoard() {
    long result = Reset();
    if (result != QBX_OK) return result;

    RecordBytes record;
    BuildVersionQuery(record);
    result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    const VersionFields version = DecodeVersionReply(record);
    info.infoByte0 = version.firmwareMinor;
    info.infoByte1 = version.firmwareMajor;
    info.infoByte2 = version.boardType;
    info.infoByte3 = version.loaderMajor;
    info.infoLong0 = 0;
    info.infoLong1 = 0;

    // Have the kernel driver signal waitHandles[1] whenever records wait.
    uint8_t buffer[kRegisterBufferSize];
    WriteRegisterEventBuffer(buffer, waitHandles[1]);
    return CCANWin32Device::IOCtl(kIoctlRegisterEvent, buffer, sizeof buffer, nullptr);
}

long CPCANDevice::Setup(unsigned long flags) {
    long result = Create();
    if (result != QBX_OK) return result;
    if (IsUsbAdapter()) qbx::os::Sleep(kUsbSettleMs);
    qbx::StoreField(setupFlags, uint32_t(flags));

    RecordBytes record;
    BuildSetupCommand(record, setupValue);
    result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    SetCommandHead(record, kCmdQuery, kQueryVersion);
    result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;

    if (IsUsbAdapter()) {
        // The reply comes through the adapter's own thread, which sets the event.
        qbx::os::WaitOne(firmwareEvent, kUsbFirmwareWaitMs);
        return QBX_OK;
    }
    CRequest* request = CreateRequest(record.data());
    if (!request) return QBX_DECLINED;
    return DispatchRequest(request);
}

// ---- commands ---------------------------------------------------------------

long CPCANDevice::BusOn(unsigned short bitRate, unsigned char isMacro) {
    const uint16_t macro = qbx::BusOnMacro(*this, bitRate, isMacro);
    if (macro == 0) return QBX_E_INVALID_VALUE;
    RecordBytes record;
    BuildBitTimingCommand(record, macro);
    long result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    SetCommandHead(record, kCmdStart);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::BusOff() {
    RecordBytes record;
    BuildCommand(record, kCmdStop);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::TermOn() {
    RecordBytes record;
    BuildCommand(record, kCmdTermination, 1);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::TermOff() {
    RecordBytes record;
    BuildCommand(record, kCmdTermination, 0);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::Reset() {
    RecordBytes record;
    BuildCommand(record, kCmdReset);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::SetDeviceBErrQuota(unsigned char quota) {
    RecordBytes record;
    BuildByteArgCommand(record, kCmdBusErrorQuota, quota);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::SetListenOnlyMode(unsigned char on) {
    if (!(info.capabilities & QBX_CAP_LISTEN_ONLY)) return QBX_E_NOT_SUPPORTED;
    RecordBytes record;
    BuildByteArgCommand(record, kCmdListenOnly, on);
    return IOCtl(record.data(), record.size());
}

long CPCANDevice::UpdateFilterRules(unsigned long) {
    const RuleForm form = IsUsbAdapter() ? RuleForm::Usb : RuleForm::Kernel;
    RecordBytes record;
    BuildFilterRuleCommand(record, kDefaultRuleLower, kDefaultRuleUpper,
                           qbx::LoadField(info.defaultFilterMask), form);
    long result = IOCtl(record.data(), record.size());
    // Only the standard-identifier rules are loaded into the device, from a
    // copy: other threads may change the list meanwhile.
    const std::vector<qbx::ListedRule> rules = qbx::CopyRules(filterRules[0]);
    for (size_t i = 0; i < rules.size() && result == QBX_OK; ++i) {
        BuildFilterRuleCommand(record, uint32_t(rules[i].lower), uint32_t(rules[i].upper),
                               rules[i].action, form);
        result = IOCtl(record.data(), record.size());
    }
    return result;
}

// ---- frames -----------------------------------------------------------------

long CPCANDevice::Send(CCANRequest* request) {
    return qbx::SendThrough(*this, request, [this](CCANRequest& frame) {
        RecordBytes record{};
        const long converted = ConvertRequest(record.data(), &frame);
        if (converted != QBX_OK) return converted;
        record[kOffKind] = kKindMessage;
        return IOCtl(record.data(), record.size());
    });
}

// ---- status -----------------------------------------------------------------

long CPCANDevice::GetDeviceStatus(__deviceStatus* out) {
    if (!out) return QBX_E_NULL_POINTER;
    RecordBytes record;
    BuildStatusQuery(record);
    const long result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    qbx::LifeGuard guard(this);
    if (CRequest* request = CreateRequest(record.data())) {
        DispatchRequest(request);
        if (guard.Gone()) return QBX_E_NOT_OPEN;   // a hook destroyed the device
    }
    return CZelmorSJA1000CANDevice::GetDeviceStatus(out);
}

long CPCANDevice::OnStatus(CStatusRequest* request) {
    // Data bytes 1 to 7 are the status bytes s1 to s7.
    if (request) qbx::RecordStatusReport(*this, request->dataArea);
    return QBX_DECLINED;
}

// ---- the service thread -----------------------------------------------------

namespace {

// Pending byte count: 0 on failure, as the caller treats it.
long QueryPending(CCANWin32Device* device, uint32_t* waiting) {
    uint8_t buffer[kPendingBufferSize] = {};
    const long result = device->IOCtl(kIoctlPending, buffer, sizeof buffer, nullptr);
    *waiting = result == QBX_OK ? ReadIoctlCount(buffer) : 0;
    return result;
}

}  // namespace

long CPCANDevice::OnService(int) {
    qbx::LifeGuard guard(this);
    uint32_t waiting = 0;
    long result = QueryPending(this, &waiting);
    if (waiting < kRecordSize) return result;
    uint32_t wanted = std::min(waiting / uint32_t(kRecordSize), kMaxRecordsPerRead);

    for (int round = 0; round < kMaxReadRounds; ++round) {
        uint8_t buffer[kReadBufferSize];
        // Only the records the driver reports delivered are read back, so
        // the payload area is not cleared first.
        WriteIoctlHeader(buffer, wanted);
        unsigned long returned = 0;
        result = CCANWin32Device::IOCtl(kIoctlReadRecords, buffer, sizeof buffer, &returned);
        if (result != QBX_OK) return result;

        const uint32_t bounded = uint32_t(std::min<unsigned long>(returned, sizeof buffer));
        const uint32_t received = RecordsDelivered(bounded, kReadBufferRecords);
        for (uint32_t i = 0; i < received; ++i) {
            CRequest* request = CreateRequest(buffer + kOffIoctlPayload + i * kRecordSize);
            if (!request) continue;
            request->direction = QBX_DIRECTION_RX;
            DispatchRequest(request);
            if (guard.Gone()) return QBX_OK;   // a hook destroyed the device
        }

        result = QueryPending(this, &waiting);
        if (result != QBX_OK) return result;
        if (waiting < kRecordSize) return QBX_OK;
        // Records are reported waiting but the read gave none: asking for 0
        // records would loop without progress. Wait for the next signal.
        if (received == 0) return QBX_OK;
        wanted = std::min(received, kMaxRecordsPerRead);
    }
    // Cap reached with records still waiting: come back to them after the
    // stop event had its chance.
    qbx::os::SetEvent(waitHandles[1]);
    return QBX_OK;
}
