// CMavixDevice: intelligent boards whose firmware runs the SJA1000 and talks to
// the host in normal messages and fast records through a DPM kernel driver.
#include <qbxl2/mavix_device.h>

#include <array>
#include <cstring>
#include <vector>

#include <qbxl2/device_codes.h>
#include <qbxl2/report_layout.h>
#include <qbxl2/result_codes.h>

#include "core/atomic_fields.h"
#include "core/list_guard.h"
#include "core/frame_counters.h"
#include "core/controller_status.h"
#include "core/send_steps.h"
#include "core/bus_on_steps.h"
#include "drivers/dpm/dpm_budget.h"
#include "formats/dpm_message.h"
#include "platform/platform.h"

using namespace qbx::dpm;

namespace {

constexpr int32_t kQueueLength1 = 20;
constexpr int32_t kQueueLength2 = 40;
constexpr int32_t kFastQueueLength = 32;
constexpr int32_t kDpmSize = 0x10000;
constexpr int32_t kNoDpmLimit = -1;
constexpr uint16_t kTypePlain = QBX_DEVICE_TYPE_DPM;
constexpr uint16_t kTypeWithNameFields = QBX_DEVICE_TYPE_DPM_WITH_FIELDS;
constexpr uint32_t kCapIntelligent = 0x1;
constexpr int32_t kWaitObjects = 3;        // stop event, normal queue, fast queue
constexpr long kStatusSignalMax = 1000;
constexpr uint32_t kFirmwareWaitMs = 300;
constexpr unsigned long kStatusWaitMs = 1000;
constexpr char kNormalQueue = 1;
constexpr char kFastQueue = 2;
constexpr int kNormalSlot = 1;   // waitHandles index of the normal queue's semaphore
constexpr int kFastSlot = 2;

}  // namespace

CMavixDevice::CMavixDevice(char* name, int channelNumber, CCANDevice* parent)
    : CZelmorSJA1000CANDevice(name, parent), statusSignal(0, kStatusSignalMax) {
    Construct(nullptr, 0, kTypePlain, channelNumber);
}

CMavixDevice::CMavixDevice(char* name, char* text, int number, CCANDevice* parent)
    : CZelmorSJA1000CANDevice(name, parent), statusSignal(0, kStatusSignalMax) {
    Construct(text, number, kTypeWithNameFields, 0);
}

void CMavixDevice::Construct(char* text, int number, uint16_t type, int channelNumber) {
    queueLength1 = kQueueLength1;
    queueLength2 = kQueueLength2;
    queueLength3 = 0;
    queueLength4 = 0;
    fastQueueLength1 = kFastQueueLength;
    fastQueueLength2 = kFastQueueLength;
    fastQueueFactor = 0;
    dpmSize = kDpmSize;
    dpmLimit = kNoDpmLimit;
    channel = uint8_t(channelNumber & 0xFF);
    frameFormat = kFormatNormal;
    fastIdLayout = kLayoutBoth;
    std::memset(extraText, 0, sizeof extraText);
    if (text) std::strncpy(extraText, text, sizeof extraText - 1);
    extraNumber = number;
    waitCount = kWaitObjects;
    waitObjectKind = QBX_WAIT_SEMAPHORES;
    deviceType = type;
    info.capabilities |= kCapIntelligent | QBX_CAP_AUTOBAUD;
}

CMavixDevice::~CMavixDevice() {
    // Stop the service thread before any part of the driver is torn down.
    Destroy();
}

long CMavixDevice::OnServiceStart() { return QBX_OK; }
long CMavixDevice::OnDeviceStop(int) { return QBX_OK; }
long CMavixDevice::TermOn() { return QBX_E_NOT_IMPLEMENTED; }
long CMavixDevice::TermOff() { return QBX_E_NOT_IMPLEMENTED; }
long CMavixDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CMavixDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }

// ---- memory budget and opening ------------------------------------------------

long CMavixDevice::CheckResources() {
    return qbx::mavix::MemoryBudget(qbx::mavix::BudgetFields{
        queueLength1, queueLength2, queueLength3, queueLength4, fastQueueLength1, fastQueueLength2,
        fastQueueFactor, dpmSize, dpmLimit});
}

long CMavixDevice::Create() {
    // The kernel driver's buffer carries at most 19 characters of the text.
    if (deviceType == kTypeWithNameFields && std::strlen(extraText) > kMaxNameTextLength) {
        return QBX_E_EMPTY_NAME;
    }
    const long budget = CheckResources();
    if (budget < 0) return budget;
    long result = CCANWin32Device::Create();
    if (result != QBX_OK) return result;

    if (deviceType == kTypeWithNameFields) result = HandOverNameFields();
    if (result == QBX_OK) result = IOCtl(kIoctlResetQueues, nullptr, 0, nullptr);
    if (result == QBX_OK) result = SendMessage(kTypeReset);
    if (result == QBX_OK) result = ConfigureQueues();
    if (result == QBX_OK) result = ReadVersionWords();
    if (result == QBX_OK) result = RegisterSemaphores();
    if (result != QBX_OK) Destroy();
    return result;
}

long CMavixDevice::HandOverNameFields() {
    std::array<uint8_t, kNameFieldsBufferSize> buffer;
    if (!BuildNameFields(buffer, extraText, extraNumber)) return QBX_E_EMPTY_NAME;
    const long result = IOCtl(kIoctlNameFields, buffer.data(), buffer.size(), nullptr);
    if (result != QBX_OK) return result;
    return IOCtl(kIoctlNameFieldsDone, nullptr, 0, nullptr);
}

long CMavixDevice::ConfigureQueues() {
    std::array<uint8_t, kQueuesBufferSize> buffer;
    const uint32_t code =
        BuildQueueConfig(buffer, QueueLengths{queueLength1, queueLength2, queueLength3, queueLength4});
    return IOCtl(code, buffer.data(), buffer.size(), nullptr);
}

long CMavixDevice::ReadVersionWords() {
    std::array<uint8_t, kVersionBufferSize> buffer{};
    const long result = IOCtl(kIoctlVersion, buffer.data(), buffer.size(), nullptr);
    if (result != QBX_OK) return result;
    const VersionWords words = DecodeVersionWords(buffer);
    info.infoByte0 = uint8_t(words.first >> 8);
    info.infoByte1 = words.first != 0 ? 1 : 0;
    info.infoByte2 = uint8_t(words.second >> 8);
    info.infoByte3 = words.second != 0 ? 1 : 0;
    return QBX_OK;
}

long CMavixDevice::RegisterSemaphores() {
    std::array<uint8_t, kSemaphoresBufferSize> buffer;
    BuildSemaphores(buffer, waitHandles[kNormalSlot], waitHandles[kFastSlot]);
    return IOCtl(kIoctlSemaphores, buffer.data(), buffer.size(), nullptr);
}

long CMavixDevice::ConfigureFastFormat() {
    std::array<uint8_t, kFastQueuesBufferSize> buffer;
    BuildFastQueues(buffer, fastQueueLength1, fastQueueLength2);
    const long result = IOCtl(kIoctlFastQueues, buffer.data(), buffer.size(), nullptr);
    if (result != QBX_OK) return result;
    MessageBytes message;
    BuildFrameFormat(message, frameFormat);
    return TransmitRequest(message.data(), kNormalQueue);
}

long CMavixDevice::Setup(unsigned long flags) {
    long result = Create();
    if (result != QBX_OK) return result;
    qbx::StoreField(setupFlags, uint32_t(flags));
    if (flags & QBX_SETUP_FAST_QUEUES) {
        frameFormat = kFormatFast;
        result = ConfigureFastFormat();
        if (result != QBX_OK) {
            Destroy();
            return result;
        }
    }
    result = SendMessage(kTypeVersionQuery);
    if (result != QBX_OK) return result;
    // The version text comes back through the service thread, which stores
    // it and signals the event; a board that does not answer is no failure.
    qbx::os::WaitOne(firmwareEvent, kFirmwareWaitMs);
    return QBX_OK;
}

// ---- commands ---------------------------------------------------------------

long CMavixDevice::SendMessage(unsigned char type) {
    MessageBytes message;
    BuildCommand(message, type);
    return TransmitRequest(message.data(), kNormalQueue);
}

long CMavixDevice::BusOn(unsigned short bitRate, unsigned char isMacro) {
    const uint16_t macro = qbx::BusOnMacro(*this, bitRate, isMacro);
    if (macro == 0) return QBX_E_INVALID_VALUE;
    MessageBytes message;
    BuildBitTiming(message, macro);
    long result = TransmitRequest(message.data(), kNormalQueue);
    if (result == QBX_OK) result = SendMessage(kTypeBusOn);
    if (result != QBX_OK) Destroy();
    return result;
}

long CMavixDevice::BusOff() {
    const long result = SendMessage(kTypeBusOff);
    if (result != QBX_OK) Destroy();
    return result;
}

long CMavixDevice::Reset() {
    long result = IOCtl(kIoctlResetQueues, nullptr, 0, nullptr);
    if (result == QBX_OK) result = SendMessage(kTypeReset);
    if (result == QBX_OK) result = ConfigureQueues();
    if (result != QBX_OK) Destroy();
    return result;
}

long CMavixDevice::SetDeviceBErrQuota(unsigned char quota) {
    MessageBytes message;
    BuildBusErrorQuota(message, quota);
    return TransmitRequest(message.data(), kNormalQueue);
}

long CMavixDevice::UpdateFilterRules(unsigned long) {
    MessageBytes message;
    const bool passByDefault = qbx::LoadField(info.defaultFilterMask) != 0;
    BuildAcceptanceRange(message, kDefaultRangeLower, kDefaultRangeUpper, passByDefault);
    long result = TransmitRequest(message.data(), kNormalQueue);
    // Only the standard-identifier rules are loaded into the firmware, from a
    // copy: other threads may change the list meanwhile.
    const std::vector<qbx::ListedRule> rules = qbx::CopyRules(filterRules[0]);
    for (size_t i = 0; i < rules.size() && result == QBX_OK; ++i) {
        BuildAcceptanceRange(message, uint16_t(rules[i].lower), uint16_t(rules[i].upper), rules[i].action != 0);
        result = TransmitRequest(message.data(), kNormalQueue);
    }
    return result;
}

// ---- bit-rate detection -------------------------------------------------------

namespace {

CanFrame ProbeFrame(const CCANRequest& probe) {
    CanFrame frame;
    frame.id = probe.id;
    frame.dlc = uint8_t(probe.len > kFrameDataBytes ? kFrameDataBytes : probe.len);
    frame.ext = probe.ext != 0;
    frame.rtr = probe.rtr != 0;
    std::memcpy(frame.data, probe.dataArea, kFrameDataBytes);
    return frame;
}

}  // namespace

// The command is built before the run starts, so a list that does not fit
// leaves everything as it was.
long CMavixDevice::SendDetection(bool active) {
    std::array<Candidate, kMaxPassiveCandidates + 1> candidates;
    size_t count = 0;
    for (__object_list_member* link = autoBaudItems.head; link; link = link->next) {
        const CAutoBaudItem* item = static_cast<const CAutoBaudItem*>(link->object);
        if (!item) continue;
        if (count == candidates.size()) return QBX_E_INVALID_VALUE;
        candidates[count++] = Candidate{item->bitRateMacro, item->tries, item->tryParam};
    }
    MessageBytes message;
    const std::span<const Candidate> list(candidates.data(), count);
    long result = active ? BuildActiveDetection(message, ProbeFrame(autoBaudMessage), list)
                         : BuildPassiveDetection(message, list);
    if (result != QBX_OK) return result;
    result = active ? CZelmorSJA1000CANDevice::RunActiveAutoDetection()
                    : CZelmorSJA1000CANDevice::RunPassiveAutoDetection();
    if (result != QBX_OK) return result;
    return TransmitRequest(message.data(), kNormalQueue);
}

long CMavixDevice::RunActiveAutoDetection() { return SendDetection(true); }
long CMavixDevice::RunPassiveAutoDetection() { return SendDetection(false); }

// ---- frames -------------------------------------------------------------------

// The frame goes as a normal message or a fast record, as the format asks.
long CMavixDevice::Send(CCANRequest* request) {
    return qbx::SendThrough(*this, request, [this](CCANRequest& frame) {
        long result = QBX_E_NO_OBJECT;
        if (frameFormat == kFormatNormal) {
            MessageBytes message;
            result = ConvertRequest(&frame, message.data(), kNormalQueue);
            if (result == QBX_OK) result = TransmitRequest(message.data(), kNormalQueue);
        } else if (frameFormat == kFormatFast) {
            RecordBytes record;
            result = ConvertRequest(&frame, record.data(), kFastQueue);
            if (result == QBX_OK) result = TransmitRequest(record.data(), kFastQueue);
        }
        return result;
    });
}

// ---- status -------------------------------------------------------------------

long CMavixDevice::GetDeviceStatus(__deviceStatus* out) {
    if (!out) return QBX_E_NULL_POINTER;
    MessageBytes message;
    BuildStatusQuery(message);
    const long result = TransmitRequest(message.data(), kNormalQueue);
    if (result != QBX_OK) return result;
    // Without a reply the caller still gets the last known status, and -17.
    const long waited = statusSignal.Wait(kStatusWaitMs);
    CZelmorSJA1000CANDevice::GetDeviceStatus(out);
    return waited;
}

long CMavixDevice::OnStatus(CStatusRequest* request) {
    if (!request) return QBX_DECLINED;
    qbx::StoreField(info.controllerType, request->dataArea[QBX_STATUS_BYTE_CONTROLLER_TYPE]);
    qbx::RecordStatusReport(*this, request->dataArea);
    statusSignal.Release(1);
    return QBX_DECLINED;
}

// ---- the service thread -----------------------------------------------------

long CMavixDevice::OnService(int index) {
    if (index == kNormalSlot) {
        MessageBytes message{};
        const long result = ReceiveRequest(message.data(), kNormalQueue);
        if (result != QBX_OK) return result;
        return DispatchRequest(CreateRequest(message.data(), kNormalQueue));
    }
    if (index == kFastSlot) {
        RecordBytes record{};
        const long result = ReceiveRequest(record.data(), kFastQueue);
        if (result != QBX_OK) return result;
        return DispatchRequest(CreateRequest(record.data(), kFastQueue));
    }
    return QBX_OK;
}
