// LoadFTDILibrary, the entry-point table, and the load once per process when
// libqbxl2 is loaded.
#include "drivers/usb/usb_d2xx_library.h"

#include <qbxl2/ftdi_pcan_device.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

#include "platform/attach.h"
#include "platform/platform.h"

namespace qbx::ftdi {

namespace {

// Table order is the order in which LoadFTDILibrary resolves the names.
enum Entry {
    kOpen, kClose, kListDevices, kRead, kWrite, kGetQueueStatus, kGetStatus,
    kSetEventNotification, kSetLatencyTimer, kEntryCount
};
constexpr const char* kEntryNames[kEntryCount] = {
    "FT_Open", "FT_Close", "FT_ListDevices", "FT_Read", "FT_Write", "FT_GetQueueStatus",
    "FT_GetStatus", "FT_SetEventNotification", "FT_SetLatencyTimer",
};

std::atomic<void*> table[kEntryCount];

// Libraries loaded so far stay loaded (see the header); a file loaded again
// gives back its extra reference.
std::mutex loadLock;
void* loaded[8];
size_t loadedCount = 0;

void KeepLoaded(void* library) {
    std::lock_guard<std::mutex> guard(loadLock);
    for (size_t i = 0; i < loadedCount; ++i) {
        if (loaded[i] == library) {
            qbx::os::CloseLibrary(library);
            return;
        }
    }
    if (loadedCount < sizeof loaded / sizeof loaded[0]) loaded[loadedCount++] = library;
    // Past that many distinct files the library simply stays referenced.
}

template <typename Function>
Function EntryAs(Entry entry) {
    return reinterpret_cast<Function>(table[entry].load(std::memory_order_acquire));
}

// The attach-time load: at process attach and, where the system sends thread
// attach notifications (a Windows DLL), at each thread's start; the result
// is ignored. Installing it runs it at once where no notification will come.
void LoadAtAttach() {
    LoadFTDILibrary(kLibraryFile);
}

struct InstallAttachLoad {
    InstallAttachLoad() { qbx::os::AddAttachHandler(&LoadAtAttach); }
} installAttachLoad;

}  // namespace

bool HasListDevices() { return table[kListDevices].load(std::memory_order_acquire) != nullptr; }

FT_STATUS Open(int deviceNumber, FT_HANDLE* handle) {
    const auto call = EntryAs<PFT_Open>(kOpen);
    return call ? call(deviceNumber, handle) : FT_OTHER_ERROR;
}
FT_STATUS Close(FT_HANDLE handle) {
    const auto call = EntryAs<PFT_Close>(kClose);
    return call ? call(handle) : FT_OTHER_ERROR;
}
FT_STATUS ListDevices(void* arg1, void* arg2, DWORD flags) {
    const auto call = EntryAs<PFT_ListDevices>(kListDevices);
    return call ? call(arg1, arg2, flags) : FT_OTHER_ERROR;
}
FT_STATUS Read(FT_HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesReturned) {
    const auto call = EntryAs<PFT_Read>(kRead);
    return call ? call(handle, buffer, bytesToRead, bytesReturned) : FT_OTHER_ERROR;
}
FT_STATUS Write(FT_HANDLE handle, void* buffer, DWORD bytesToWrite, DWORD* bytesWritten) {
    const auto call = EntryAs<PFT_Write>(kWrite);
    return call ? call(handle, buffer, bytesToWrite, bytesWritten) : FT_OTHER_ERROR;
}
FT_STATUS GetStatus(FT_HANDLE handle, DWORD* rxBytes, DWORD* txBytes, DWORD* eventStatus) {
    const auto call = EntryAs<PFT_GetStatus>(kGetStatus);
    return call ? call(handle, rxBytes, txBytes, eventStatus) : FT_OTHER_ERROR;
}
FT_STATUS SetEventNotification(FT_HANDLE handle, DWORD mask, void* event) {
    const auto call = EntryAs<PFT_SetEventNotification>(kSetEventNotification);
    return call ? call(handle, mask, event) : FT_OTHER_ERROR;
}
FT_STATUS SetLatencyTimer(FT_HANDLE handle, unsigned char latencyMs) {
    const auto call = EntryAs<PFT_SetLatencyTimer>(kSetLatencyTimer);
    return call ? call(handle, latencyMs) : FT_OTHER_ERROR;
}

}  // namespace qbx::ftdi

long LoadFTDILibrary(const char* fileName) {
    using namespace qbx::ftdi;
    void* library = qbx::os::OpenLibrary(fileName);
    if (!library) {
        // The table is filled only from a loaded file: adapters open through
        // the entries loaded before keep working and can still be closed.
        return QBX_E_USB_LIBRARY;
    }
    KeepLoaded(library);
    for (int entry = 0; entry < kEntryCount; ++entry) {
        void* address = qbx::os::GetSymbol(library, kEntryNames[entry]);
        table[entry].store(address, std::memory_order_release);
        if (!address) return QBX_E_USB_ENTRY_POINT;
    }
    return QBX_OK;
}

namespace qbx::ftdi {

std::string SkippedPorts() {
    void* library = qbx::os::OpenLibrary(kLibraryFile);
    if (library == nullptr) return {};
    using SkippedPortsEntry = unsigned long (*)(char* text, unsigned long size);
    const auto entry = reinterpret_cast<SkippedPortsEntry>(qbx::os::GetSymbol(library, "QbxUsbSkippedPorts"));
    std::string text;
    if (entry != nullptr) {
        std::vector<char> buffer(entry(nullptr, 0) + 1);
        entry(buffer.data(), static_cast<unsigned long>(buffer.size()));
        buffer.back() = '\0';
        text = buffer.data();
    }
    qbx::os::CloseLibrary(library);
    return text;
}

}  // namespace qbx::ftdi
