// CSocketCanDevice: a Linux CAN interface itself, on a raw CAN socket.
#include <qbxl2/socketcan_device.h>

#include <cstdio>
#include <cstring>
#include <new>

#include <qbxl2/device_codes.h>
#include <qbxl2/result_codes.h>

#include "core/atomic_fields.h"
#include "core/controller_status.h"
#include "core/device_config.h"
#include "core/frame_counters.h"
#include "core/life_guard.h"
#include "core/list_guard.h"
#include "core/send_steps.h"
#include "core/bus_on_steps.h"
#include "drivers/socketcan/socketcan_conversion.h"
#include "drivers/socketcan/socketcan_state.h"
#include "host/socketcan_interface.h"
#include "platform/can_socket.h"
#include "platform/platform.h"

namespace {

namespace os = qbx::os;
using qbx::CanFrame;
using qbx::native::ErrorReport;
using qbx::native::ErrorReports;

// A full transmit queue is waited for this long in all, in steps of this much.
constexpr qbx::host::SendRetryBound kSendBound{100, 10};
// The configuration value that asks for the CAN FD data phase's bit rate.
constexpr char kDataBitRateValue[] = "dataBitRate";

using Lock = std::lock_guard<std::mutex>;

using Step = QBXSocketCanStep;

// The time of a frame the socket stamped, on the driver's clock (microseconds
// since construction), or -1 (now) for a frame without a stamp.
long DeviceTime(const QBXSocketCanState& state, const CanFrame& frame) {
    const int64_t us = int64_t(frame.timeUs) - state.calendarStartUs;
    return frame.timeUs != 0 && us >= 0 ? long(us) : -1;
}

// One error report to the application, stamped `time`; false when the hook
// destroyed the device meanwhile.
bool DispatchReport(CSocketCanDevice& device, const ErrorReport& report, long time) {
    qbx::LifeGuard guard(&device);
    CErrRequest* request = new (std::nothrow) CErrRequest(long(device.startTicks));
    if (!request) return true;
    request->type = QBX_REQUEST_ERROR;
    request->subType = report.code;
    std::memcpy(request->dataArea, report.data, sizeof report.data);
    device.GetTimeStamp(request, time);
    request->direction = QBX_DIRECTION_RX;
    device.DispatchRequest(request);
    return !guard.Gone();
}

}  // namespace

CSocketCanDevice::CSocketCanDevice(char* name, CCANDevice* parent)
    : CZelmorSJA1000CANDevice(name, parent), state(new (std::nothrow) QBXSocketCanState) {
    deviceType = QBX_DEVICE_TYPE_CAN_INTERFACE;
    waitCount = 2;
    waitObjectKind = QBX_WAIT_EVENTS;
    info.capabilities |= QBX_CAP_LISTEN_ONLY;
    if (!state) {
        ready = 0;
        return;
    }
    qbx::native::InterfaceOfDeviceName(deviceName, state->interfaceName);
    state->calendarStartUs = startTime * 1000000 + startMicroseconds;
}

CSocketCanDevice::~CSocketCanDevice() {
    // Stop the service thread before any part of the driver is torn down.
    Destroy();
    if (state) DropPendingEchoes();
    delete state;
}

long CSocketCanDevice::OnServiceStart() { return QBX_OK; }
long CSocketCanDevice::OnDeviceStop(int) { return QBX_OK; }
long CSocketCanDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CSocketCanDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }
long CSocketCanDevice::TermOn() { return QBX_E_NOT_SUPPORTED; }
long CSocketCanDevice::TermOff() { return QBX_E_NOT_SUPPORTED; }

const char* CSocketCanDevice::InterfaceName() const { return state ? state->interfaceName : ""; }

void CSocketCanDevice::GetProblem(char* text, unsigned long size) const {
    if (!text || size == 0) return;
    text[0] = '\0';
    if (!state) return;
    Lock lock(state->mutex);
    std::snprintf(text, size, "%s", state->problem.c_str());
}

char CSocketCanDevice::GetDeviceNames(__devNameStringsWithDesc* list, int count) {
    if (!list || count <= 0) return 0;
    os::CanInterfaceInfo interfaces[64];
    const int found = os::ListCanInterfaces(interfaces, 64);
    int next = 0;
    while (next < count && list[next].name[0] != '\0') ++next;
    int written = 0;
    for (int i = 0; i < found && i < 64 && next < count; ++i) {
        __devNameStringsWithDesc& entry = list[next++];
        std::snprintf(entry.name, sizeof entry.name, "%s%.15s", qbx::native::kNameKey, interfaces[i].name);
        if (GetDeviceTypeDesc(entry.name, entry.description) != QBX_OK) entry.description[0] = '\0';
        ++written;
    }
    return char(written);
}

// ---- setup ----------------------------------------------------------------------

long CSocketCanDevice::OpenSocket(unsigned long flags) {
    const int mtu = os::CanInterfaceMtu(state->interfaceName);
    os::CanSocketOptions options;
    options.fd = mtu == os::kCanFdMtu;
    options.receiveOwn = (flags & QBX_SETUP_ECHO) != 0;
    os::CanSocketStatus status;
    const QBXHandle socket = os::OpenCanSocket(state->interfaceName, options, &status);
    if (socket == QBX_NO_HANDLE) {
        Lock lock(state->mutex);
        state->problem = status == os::CanSocketStatus::kNoCanSupport
                             ? "this kernel has no CAN sockets (modprobe can-raw)"
                             : std::string("no CAN interface ") + state->interfaceName;
        return QBX_E_OPEN_FAILED;
    }
    deviceHandle = socket;
    qbx::StoreField(fdFrames, uint8_t(options.fd ? 1 : 0));
    uint32_t dataBitRate = 0;
    if (!options.fd || !qbx::ReadDeviceDword(deviceName, kDataBitRateValue, &dataBitRate)) dataBitRate = 0;
    Lock lock(state->mutex);
    state->dataBitRate = dataBitRate;
    state->controller = qbx::host::ControllerState{};
    state->listenOnlyAsked = false;
    state->interfaceListens = false;
    state->echoOwn = options.receiveOwn;
    state->dropped = 0;
    state->problem.clear();
    return QBX_OK;
}

long CSocketCanDevice::Setup(unsigned long flags) {
    if (!state) return QBX_E_NOT_OPEN;
    if (state->interfaceName[0] == '\0') return QBX_E_EMPTY_NAME;
    if (deviceHandle != os::kInvalidDevice) return QBX_E_ALREADY_OPEN;
    qbx::StoreField(setupFlags, uint32_t(flags));
    long result = OpenSocket(flags);
    if (result != QBX_OK) return result;
    ApplyFilters();
    StoreRegisters();
    waitHandles[1] = os::MakeEvent();
    if (waitHandles[1] == QBX_NO_HANDLE || !os::AttachReadiness(waitHandles[1], deviceHandle)) {
        result = QBX_E_WAIT_OBJECT;
    }
    if (result == QBX_OK) result = StartServiceThread();
    // Back to the constructed state: no thread, no socket.
    if (result != QBX_OK) Destroy();
    return result;
}

// ---- the bus --------------------------------------------------------------------

long CSocketCanDevice::BusOn(unsigned short bitRate, unsigned char isMacro) {
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    const uint16_t macro = qbx::BusOnMacro(*this, bitRate, isMacro);
    if (macro == 0) return QBX_E_INVALID_VALUE;
    qbx::host::JoinRequest request;
    request.rate = qbx::host::RateOf(qbx::board::BitTiming::FromMacro(macro));
    {
        Lock lock(state->mutex);
        request.listenOnly = state->controller.listenOnly;
        request.modeAsked = state->listenOnlyAsked;
        request.dataBitRate = state->dataBitRate;
    }
    const qbx::host::JoinOutcome joined = qbx::host::JoinCanInterface(state->interfaceName, request);
    {
        Lock lock(state->mutex);
        state->problem = joined.problem;
        if (joined.result != qbx::board::StartResult::kStarted) return QBX_E_IOCTL_FAILED;
        qbx::host::ControllerState& c = state->controller;
        if (c.busOff) {   // from bus-off the recovery completes at once
            c.busOff = false;
            c.level = qbx::host::ControllerState::kActive;
            c.rxerr = 0;
            c.txerr = 0;
        }
        c.started = true;
        state->interfaceListens = joined.listenOnly && !request.modeAsked;
    }
    StoreRegisters();
    return QBX_OK;
}

long CSocketCanDevice::BusOff() {
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    {
        Lock lock(state->mutex);
        state->controller.started = false;
    }
    StoreRegisters();
    return QBX_OK;
}

long CSocketCanDevice::Reset() {
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    {
        Lock lock(state->mutex);
        state->controller = qbx::host::ControllerState{};
        state->listenOnlyAsked = false;
        state->interfaceListens = false;
        state->quota = 0;
    }
    StoreRegisters();
    // A controller the kernel holds bus-off is restarted now (where permitted;
    // else the next BusOn tries again and says what to run).
    os::CanInterfaceInfo interfaceInfo;
    if (os::FindCanInterface(state->interfaceName, &interfaceInfo) && interfaceInfo.busOff &&
        qbx::host::RecoveryFor(true, interfaceInfo.restartMs) == qbx::host::BusOffRecovery::kRestartNow) {
        os::RestartCanInterface(state->interfaceName);
    }
    return QBX_OK;
}

long CSocketCanDevice::SetListenOnlyMode(unsigned char on) {
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    Lock lock(state->mutex);
    // Sends stop (or resume) at once; the interface's own mode follows at the next BusOn.
    state->controller.listenOnly = on != 0;
    state->listenOnlyAsked = true;
    return QBX_OK;
}

long CSocketCanDevice::SetDeviceBErrQuota(unsigned char quota) {
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    Lock lock(state->mutex);
    state->quota = quota;
    return QBX_OK;
}

// The registers as the driver's status block shows them (bus on and off by command).
void CSocketCanDevice::StoreRegisters() {
    qbx::board::ControllerStatus registers;
    {
        Lock lock(state->mutex);
        registers = state->controller.Status();
    }
    qbx::StoreSrBits(*this, registers.sr);
    qbx::StoreMrBits(*this, registers.mr);
    qbx::StoreField(status.busUnavailable, qbx::chip::OffBus(registers.sr));
}

// ---- filters ----------------------------------------------------------------------

long CSocketCanDevice::UpdateFilterRules(unsigned long) {
    if (!state) return QBX_E_NOT_OPEN;
    qbx::board::AcceptanceRules rules =
        qbx::native::RulesOf(qbx::LoadField(info.defaultFilterMask), qbx::CopyRules(filterRules[0]));
    {
        Lock lock(state->mutex);
        state->rules = std::move(rules);
    }
    ApplyFilters();
    return QBX_OK;
}

// The kernel filters for the rules where they fit (the driver checks every
// frame as well). With echo on the kernel passes everything: its filters would
// also hold back the socket's own frames, and so their echoes.
void CSocketCanDevice::ApplyFilters() {
    if (deviceHandle == os::kInvalidDevice) return;
    qbx::host::KernelFilterSet set;
    {
        Lock lock(state->mutex);
        if (!state->echoOwn) set = qbx::host::KernelFiltersFor(state->rules);
    }
    if (set.passAll) {
        os::CanSocketSetFilters(deviceHandle, nullptr, -1);
        return;
    }
    os::CanKernelFilter kernel[qbx::host::kMaxKernelFilters];
    const size_t count = set.filters.size() < qbx::host::kMaxKernelFilters ? set.filters.size()
                                                                             : qbx::host::kMaxKernelFilters;
    for (size_t i = 0; i < count; ++i) kernel[i] = os::CanKernelFilter{set.filters[i].id, set.filters[i].mask};
    // Not applied: the kernel passes what it passed; the driver still checks.
    os::CanSocketSetFilters(deviceHandle, kernel, int(count));
}

// ---- sending ------------------------------------------------------------------------

long CSocketCanDevice::Send(CCANRequest* request) {
    const long checked = qbx::CheckSendRequest(*this, request);
    if (checked != QBX_OK) return checked;
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    const CanFrame frame = qbx::native::FrameOfRequest(*request);
    Lock sending(state->sendMutex);
    bool echo;
    {
        Lock lock(state->mutex);
        const qbx::host::ControllerState& c = state->controller;
        // Listen-only (asked, or the interface's own) sends nothing: the send
        // fails rather than vanish.
        if (!c.started || c.busOff || c.listenOnly || state->interfaceListens) return QBX_E_BUS_UNAVAILABLE;
        echo = state->echoOwn;
        if (echo) {
            if (state->pending.Full()) return QBX_E_IOCTL_FAILED;
            state->pending.Push(request);   // before it goes: the echo may come at once
        }
    }
    if (!echo) {
        if (qbx::host::SendOnCanSocket(deviceHandle, frame, kSendBound) != qbx::board::SendResult::kSent) {
            return QBX_E_IOCTL_FAILED;
        }
        return qbx::FinishSend(*this, request);
    }
    // Once the frame is out, the service thread may echo and the dispatcher
    // destroy the request at any moment: what the counters need is taken now.
    CCANRequest counted;
    counted.ext = request->ext;
    counted.len = request->len;
    if (qbx::host::SendOnCanSocket(deviceHandle, frame, kSendBound) != qbx::board::SendResult::kSent) {
        Lock lock(state->mutex);
        state->pending.PopBack();   // never went out: no echo comes for it
        return QBX_E_IOCTL_FAILED;
    }
    // The echo follows when the kernel gives the frame back as sent.
    qbx::CountSentFrame(status, counted);
    return QBX_OK;
}

void CSocketCanDevice::DropPendingEchoes() {
    Lock lock(state->mutex);
    while (CCANRequest* request = state->pending.PopFront()) delete request;
}

// ---- status -------------------------------------------------------------------------

long CSocketCanDevice::GetDeviceStatus(__deviceStatus* out) {
    if (!out) return QBX_E_NULL_POINTER;
    if (!state || deviceHandle == os::kInvalidDevice) return CZelmorSJA1000CANDevice::GetDeviceStatus(out);
    os::CanInterfaceInfo interfaceInfo;
    const bool found = os::FindCanInterface(state->interfaceName, &interfaceInfo);
    qbx::host::KernelCounters counters;
    if (found && interfaceInfo.hasCounters) {
        counters = qbx::host::KernelCounters{true, interfaceInfo.txErrors, interfaceInfo.rxErrors};
    }
    uint8_t bytes[QBX_STATUS_REPORT_SIZE];
    {
        Lock lock(state->mutex);
        // The kernel's word on bus-off stands, whether or not its error frame came.
        if (found && interfaceInfo.busOff) state->controller.busOff = true;
        qbx::native::WriteStatus(qbx::host::WithKernelCounters(state->controller.Status(), counters), state->quota,
                                 bytes);
    }

    qbx::LifeGuard guard(this);
    CStatusRequest* request = new (std::nothrow) CStatusRequest(long(startTicks));
    if (request) {
        request->type = QBX_REQUEST_CONTROL;
        request->subType = QBX_CONTROL_STATUS;
        GetTimeStamp(request, -1);
        std::memcpy(request->dataArea, bytes, sizeof bytes);
        DispatchRequest(request);
        if (guard.Gone()) return QBX_E_NOT_OPEN;   // a hook destroyed the device
    }
    return CZelmorSJA1000CANDevice::GetDeviceStatus(out);
}

long CSocketCanDevice::OnStatus(CStatusRequest* request) {
    if (request) qbx::RecordStatusReport(*this, request->dataArea);
    return QBX_DECLINED;
}

// ---- the service thread ---------------------------------------------------------------

long CSocketCanDevice::OnService(int) {
    qbx::LifeGuard guard(this);
    if (!state || deviceHandle == os::kInvalidDevice) return QBX_OK;
    QBXSocketCanBatch& b = state->batch;
    uint32_t dropped = state->dropped;
    // One recvmmsg; frames still waiting keep the socket ready, so the next
    // wait ends at once (after the stop event had its turn).
    const int n = os::CanSocketReceive(deviceHandle, b.frames, QBXSocketCanBatch::kFrames, &dropped, b.own);
    if (n <= 0) return QBX_OK;

    // Once under the lock for the whole batch: the filter check, the echoes
    // and the registers the error frames change. Steps and echoes are the
    // thread's own (a hook may destroy the driver, and its batch, meanwhile).
    Step steps[QBXSocketCanBatch::kFrames];
    CCANRequest* echoes[QBXSocketCanBatch::kFrames];
    bool lost = false;
    {
        Lock lock(state->mutex);
        const qbx::host::ControllerState& c = state->controller;
        for (int i = 0; i < n; ++i) {
            const CanFrame& frame = b.frames[i];
            steps[i] = Step::kSkip;
            echoes[i] = nullptr;
            if (frame.error) {
                steps[i] = Step::kErrors;
                b.reports[i] = qbx::native::ReportsOfErrorFrame(state->controller, &state->quota, frame.id, frame.data);
            } else if (b.own[i]) {
                // Frames come back in the order sent; a listed request before
                // the one that matches never left (the kernel dropped it).
                while (CCANRequest* front = state->pending.Front()) {
                    if (qbx::native::FrameOfRequest(*front) == frame) break;
                    delete state->pending.PopFront();
                }
                echoes[i] = state->pending.PopFront();
                if (echoes[i]) steps[i] = Step::kEcho;
            } else if (c.started && !c.busOff && state->rules.Accepts(frame)) {
                steps[i] = Step::kReport;
            }
        }
    }
    if (dropped != state->dropped) {
        state->dropped = dropped;
        lost = true;
    }

    for (int i = 0; i < n; ++i) {
        const long time = DeviceTime(*state, b.frames[i]);
        switch (steps[i]) {
        case Step::kSkip: continue;
        case Step::kReport: {
            CCANRequest* request = new (std::nothrow) CCANRequest(long(startTicks));
            if (!request) continue;
            qbx::native::FillRequest(*request, b.frames[i]);
            GetTimeStamp(request, time);
            request->direction = QBX_DIRECTION_RX;
            DispatchRequest(request);
            break;
        }
        case Step::kEcho:
            GetTimeStamp(echoes[i], time);
            echoes[i]->direction = QBX_DIRECTION_TX;
            DispatchRequest(echoes[i]);
            break;
        case Step::kErrors:
            for (size_t r = 0; r < b.reports[i].count; ++r) {
                if (!DispatchReport(*this, b.reports[i].reports[r], time)) break;
            }
            break;
        }
        if (guard.Gone()) {
            // A hook destroyed the device: the echoes taken for the frames
            // after this one are listed nowhere else.
            for (int j = i + 1; j < n; ++j) {
                if (steps[j] == Step::kEcho) delete echoes[j];
            }
            return QBX_OK;
        }
    }
    // The kernel dropped frames for a full receive queue: an overrun, after the batch.
    if (lost) DispatchReport(*this, qbx::native::OverrunReport(), -1);
    return QBX_OK;
}
