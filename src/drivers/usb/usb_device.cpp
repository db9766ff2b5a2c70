// CFTDIPCANDevice: the PeliCAN records as 30-byte frames over an FTDI link.
#include <qbxl2/ftdi_pcan_device.h>

#include <qbxl2/device_codes.h>
#include <qbxl2/result_codes.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/life_guard.h"
#include "drivers/usb/usb_d2xx_library.h"
#include "formats/pcan_record_codec.h"
#include "formats/usb_frame_stream.h"
#include "platform/platform.h"

using namespace qbx::pcan;
namespace os = qbx::os;
namespace usb = qbx::usb;

// What an open adapter needs besides the fields of the driver layers.
struct QBXFtdiLink {
    explicit QBXFtdiLink(FT_HANDLE opened) : handle(opened) {}
    const FT_HANDLE handle;
    std::mutex writeLock;             // one whole frame at a time on the link
    os::D2xxEvent* event = nullptr;   // made by the service thread, freed on close
    usb::FrameAssembler frames;       // service thread only
};

namespace {

constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr size_t kDevicePrefixLength = sizeof kDevicePrefix - 1;
constexpr char kNamePrefix[] = "vikobox";
constexpr size_t kNamePrefixLength = sizeof kNamePrefix - 1;
constexpr char kNameFormat[] = "vikobox%i";
constexpr char kDescription[] = "Zelmor Vikobox Device";
constexpr unsigned char kLatencyMs = 1;
constexpr DWORD kNotificationMask = FT_EVENT_RXCHAR | FT_EVENT_MODEM_STATUS;
constexpr uint32_t kServiceWaitMs = 1000;   // a time-out counts as a notification
constexpr uint32_t kFailedWaitPauseMs = 10;
constexpr uint32_t kStatusWaitMs = 1000;
// A write that reports success but takes no byte this many times in a row
// ends the command with -6 instead of repeating for ever.
constexpr int kMaxStalledWrites = 5;
// Read rounds of one pass before the stop event gets its chance again.
constexpr int kMaxReadRounds = 64;
constexpr uint8_t kCapabilityUsbAdapter = 0x1;

using RecordBytes = std::array<uint8_t, kRecordSize>;

// The adapter number of a device name: -1 without the prefix; no digits give
// 0; a number past INT_MAX stays INT_MAX (no such adapter).
int AdapterNumber(const char* name) {
    if (std::strncmp(name, kDevicePrefix, kDevicePrefixLength) == 0) name += kDevicePrefixLength;
    if (std::strncmp(name, kNamePrefix, kNamePrefixLength) != 0) return -1;
    long number = 0;
    for (const char* digit = name + kNamePrefixLength; *digit >= '0' && *digit <= '9'; ++digit) {
        number = std::min<long>(number * 10 + (*digit - '0'), INT_MAX);
    }
    return int(number);
}

// Bytes that waited before the reset belong to no session of this device
// (an earlier user's frames, or a frame cut off when it closed).
void DiscardWaitingBytes(FT_HANDLE handle) {
    constexpr int kMaxRounds = 16;
    uint8_t buffer[usb::kMaxReadBytes];
    for (int round = 0; round < kMaxRounds; ++round) {
        DWORD waiting = 0, sending = 0, events = 0, got = 0;
        if (qbx::ftdi::GetStatus(handle, &waiting, &sending, &events) != FT_OK || waiting == 0) return;
        const DWORD wanted = std::min<DWORD>(waiting, sizeof buffer);
        if (qbx::ftdi::Read(handle, buffer, wanted, &got) != FT_OK || got == 0) return;
    }
}

int FirstFreeEntry(const __devNameStringsWithDesc* list, int count) {
    int entry = 0;
    while (entry < count && list[entry].name[0] != '\0') ++entry;
    return entry;
}

}  // namespace

CFTDIPCANDevice::CFTDIPCANDevice(char* name, CCANDevice* parent)
    : CPCANDevice(name, parent), statusSignal(0, 1000), link(nullptr) {
    deviceType = QBX_DEVICE_TYPE_USB_ADAPTER;
    info.capabilities |= kCapabilityUsbAdapter;
}

CFTDIPCANDevice::~CFTDIPCANDevice() {
    if (link && deviceHandle != os::kInvalidDevice) Reset();
    Destroy();   // stops the service thread before the link goes
    CloseAdapter();
}

long CFTDIPCANDevice::CloseAdapter() {
    if (link) {
        qbx::ftdi::Close(link->handle);
        os::CloseD2xxEvent(link->event);   // after the close: nothing signals it any more
        delete link;
        link = nullptr;
    }
    DeviceClose(deviceHandle);
    deviceHandle = os::kInvalidDevice;
    return QBX_OK;
}

// ---- opening ----------------------------------------------------------------

long CFTDIPCANDevice::Create() {
    if (link && deviceHandle != os::kInvalidDevice) return QBX_E_ALREADY_OPEN;
    if (link) {   // Destroy() closed the handle field only: finish the close
        Destroy();
        CloseAdapter();
    }
    if (LoadFTDILibrary(qbx::ftdi::kLibraryFile) != QBX_OK) return QBX_E_USB_LIBRARY;
    const int number = AdapterNumber(deviceName);
    if (number < 0) return QBX_E_INVALID_VALUE;
    FT_HANDLE handle = nullptr;
    if (qbx::ftdi::Open(number, &handle) != FT_OK) return QBX_E_OPEN_FAILED;

    link = new (std::nothrow) QBXFtdiLink(handle);
    if (link) deviceHandle = os::AddForeignHandle(handle);
    if (!link || deviceHandle == os::kNoHandle) {
        if (!link) qbx::ftdi::Close(handle);
        CloseAdapter();
        return QBX_E_WAIT_OBJECT;
    }
    DiscardWaitingBytes(handle);
    long result = Reset();
    if (result == QBX_OK && qbx::ftdi::SetLatencyTimer(handle, kLatencyMs) != FT_OK) {
        result = QBX_E_IOCTL_FAILED;
    }
    if (result == QBX_OK) result = StartServiceThread();
    if (result != QBX_OK) CloseAdapter();
    return result;
}

// ---- the link -----------------------------------------------------------------

long CFTDIPCANDevice::IOCtl(unsigned char* record, unsigned long) {
    if (!record) return QBX_E_NULL_POINTER;
    QBXFtdiLink* const open = link;
    if (!open || deviceHandle == os::kInvalidDevice) return QBX_E_NOT_OPEN;
    std::lock_guard<std::mutex> guard(open->writeLock);
    DWORD done = 0;
    int stalled = 0;
    while (done < usb::kFrameSize) {
        DWORD written = 0;
        const DWORD rest = DWORD(usb::kFrameSize) - done;
        if (qbx::ftdi::Write(open->handle, record + done, rest, &written) != FT_OK) {
            return QBX_E_NOT_OPEN;
        }
        written = std::min(written, rest);
        if (written == 0 && ++stalled >= kMaxStalledWrites) return QBX_E_NOT_OPEN;
        if (written > 0) stalled = 0;
        done += written;
    }
    return QBX_OK;
}

long CFTDIPCANDevice::Reset() {
    RecordBytes record;
    usb::FillResyncFrame(record.data());
    record[usb::kFrameSize] = record[usb::kFrameSize + 1] = usb::kResyncByte;
    long result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    SetCommandHead(record, kCmdReset);
    return IOCtl(record.data(), record.size());
}

// ---- status -------------------------------------------------------------------

long CFTDIPCANDevice::GetDeviceStatus(__deviceStatus* out) {
    if (!out) return QBX_E_NULL_POINTER;
    // A reply that came after an earlier call gave up would otherwise answer
    // this call before its own reply arrived.
    while (statusSignal.Wait(0) == QBX_OK) {
    }
    RecordBytes record;
    BuildStatusQuery(record);
    const long result = IOCtl(record.data(), record.size());
    if (result != QBX_OK) return result;
    const long waited = statusSignal.Wait(kStatusWaitMs);
    CZelmorSJA1000CANDevice::GetDeviceStatus(out);
    return waited == QBX_OK ? QBX_OK : QBX_E_TIMEOUT;
}

long CFTDIPCANDevice::OnStatus(CStatusRequest* request) {
    const long result = CPCANDevice::OnStatus(request);
    statusSignal.Release(1);
    return result;
}

// ---- the service thread -------------------------------------------------------

long CFTDIPCANDevice::ServiceThread() {
    QBXFtdiLink* const open = link;
    if (!open) return QBX_OK;
    if (!open->event) open->event = os::OpenD2xxEvent();
    if (!open->event) return QBX_OK;
    if (qbx::ftdi::SetEventNotification(open->handle, kNotificationMask,
                                        os::D2xxEventAddress(open->event)) != FT_OK) {
        return QBX_E_OPEN_FAILED;
    }
    const os::Handle waits[2] = {waitHandles[0], os::D2xxEventHandle(open->event)};
    while (!StopRequested()) {
        const int index = os::WaitAny(waits, 2, kServiceWaitMs);
        if (index == 0) break;
        if (index == os::kWaitFailed) {
            if (os::SleepUnlessStopped(waitHandles[0], kFailedWaitPauseMs)) break;
            continue;
        }
        if (index == 1 && WaitOutLatencyBudget()) break;
        if (!ReadWaitingFrames()) return QBX_OK;   // a hook destroyed the device
        if (index == 1) LatencyPassEnded();
    }
    return QBX_OK;
}

bool CFTDIPCANDevice::ReadWaitingFrames() {
    qbx::LifeGuard guard(this);
    QBXFtdiLink* const open = link;
    const auto dispatch = [this, &guard](const uint8_t* frame) {
        if (!frame) return true;   // the adapter resynchronised the stream
        uint8_t record[kRecordSize];
        usb::RecordFromFrame(frame, record);
        CRequest* request = CreateRequest(record);
        if (!request) return true;
        request->direction = QBX_DIRECTION_RX;
        DispatchRequest(request);
        return !guard.Gone();
    };
    DWORD waiting = 0, sending = 0, events = 0;
    if (qbx::ftdi::GetStatus(open->handle, &waiting, &sending, &events) != FT_OK) return true;
    for (int round = 0; round < kMaxReadRounds; ++round) {
        // Bytes of a frame already held count towards the next frame.
        const size_t held = open->frames.Held();
        const size_t frames = std::min<size_t>((waiting + held) / usb::kFrameSize,
                                               usb::kMaxFramesPerRead);
        if (frames == 0) return true;
        uint8_t buffer[usb::kMaxReadBytes];
        const DWORD wanted = DWORD(frames * usb::kFrameSize - held);
        DWORD got = 0;
        if (qbx::ftdi::Read(open->handle, buffer, wanted, &got) != FT_OK) return true;
        open->frames.Feed(buffer, std::min(got, wanted), dispatch);
        if (guard.Gone()) return false;
        if (qbx::ftdi::GetStatus(open->handle, &waiting, &sending, &events) != FT_OK) return true;
    }
    // Still more waiting: come back to it once the stop event had its chance.
    os::SetEvent(os::D2xxEventHandle(open->event));
    return true;
}

// ---- enumeration ---------------------------------------------------------------

char CFTDIPCANDevice::GetDeviceNames(__devNameStringsWithDesc* list, int count) {
    if (!list || count <= 0) return 0;
    int next = FirstFreeEntry(list, count);
    if (!qbx::ftdi::HasListDevices()) LoadFTDILibrary(qbx::ftdi::kLibraryFile);
    if (!qbx::ftdi::HasListDevices()) return 0;
    DWORD adapters = 0;
    if (qbx::ftdi::ListDevices(&adapters, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) return 0;
    int written = 0;
    for (DWORD i = 0; i < adapters && i <= DWORD(INT_MAX) && next < count && written < CHAR_MAX;
         ++i) {
        __devNameStringsWithDesc& entry = list[next++];
        std::snprintf(entry.name, sizeof entry.name, kNameFormat, int(i));
        std::snprintf(entry.description, sizeof entry.description, "%s", kDescription);
        ++written;
    }
    return char(written);
}
