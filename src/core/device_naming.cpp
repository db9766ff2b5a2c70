// Device naming: the probing of numbered device names for the enumeration.
// The descriptions of device-name prefixes (GetDeviceTypeDesc) come from the
// table of driver kinds, beside it in src/facade.
#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char kUnknownDeviceType[] = "unkown device type";
constexpr int kMaxBoards = 16;
constexpr int kChannelsPerBoard = 16;

int FirstFreeEntry(const __devNameStringsWithDesc* list, int count) {
    int entry = 0;
    while (entry < count && list[entry].name[0] != '\0') ++entry;
    return entry;
}

// Opens and closes the name at once; true when it could be opened.
bool DevicePresent(char* name) {
    QBXHandle handle = QBX_INVALID_DEVICE_HANDLE;
    if (CCANWin32Device::DeviceOpen(name, &handle) != QBX_OK) return false;
    CCANWin32Device::DeviceClose(handle);
    return true;
}

void FillEntry(__devNameStringsWithDesc& entry, const char* name) {
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    char description[sizeof entry.description];
    if (CZelmorCANDevice::GetDeviceTypeDesc(name, description) != QBX_OK) {
        std::snprintf(description, sizeof description, "%s", kUnknownDeviceType);
    }
    std::snprintf(entry.description, sizeof entry.description, "%s", description);
}

}  // namespace

// Probes prefix + board + channel ("%s%i%i") for boards below 16 and below
// `count`. Entries are filled from the first free one; probing stops when the
// list is full, so no entry beyond `count` is ever written.
char CZelmorCANDevice::GetDeviceNames(const char* prefix, __devNameStringsWithDesc* list, int count) {
    if (!prefix || !list || count <= 0) return 0;
    int next = FirstFreeEntry(list, count);
    int written = 0;
    for (int board = 0; board < kMaxBoards && board < count; ++board) {
        for (int channel = 0; channel < kChannelsPerBoard; ++channel) {
            if (next >= count) return static_cast<char>(written);
            char name[sizeof list->name];
            const int length = std::snprintf(name, sizeof name, "%s%i%i", prefix, board, channel);
            if (length < 0 || length >= static_cast<int>(sizeof name)) return static_cast<char>(written);
            if (!DevicePresent(name)) continue;
            FillEntry(list[next++], name);
            ++written;
        }
    }
    return static_cast<char>(written);
}
