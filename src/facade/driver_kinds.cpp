// The table of driver kinds and its lookups.
#include "facade/driver_kinds.h"

#include <qbxl2/demo_device.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/ftdi_pcan_device.h>
#include <qbxl2/zelmor_device.h>

#include <cstring>
#include <iterator>

namespace {

// Tested against the flags argument of CCANDevice::GetDeviceNames through the row's skipFlag.
constexpr unsigned long kSkipSimulatedDevices = 0x2;

// The table's enumerate pointer takes only a list and a count, so this wrapper and the two below
// supply the name prefix.
char EnumerateDpm(__devNameStringsWithDesc* list, int count) {
    return CZelmorCANDevice::GetDeviceNames("dpm_", list, count);
}
char EnumerateFcan(__devNameStringsWithDesc* list, int count) {
    return CZelmorCANDevice::GetDeviceNames("fcan_", list, count);
}
char EnumeratePcan(__devNameStringsWithDesc* list, int count) {
    return CZelmorCANDevice::GetDeviceNames("mpcan_", list, count);
}

}  // namespace

namespace qbx {

// Declared a friend of CCANDevice so that the rows can name its private
// factory operations.
struct DriverKindRows {
    // Order decides when a name holds several keys: "demo_fcan" gets the fcan driver, since that
    // row stands before demo. Key and prefix may differ: "dpm1" contains the key "dpm" but does
    // not begin with "dpm_", so it creates a driver yet has no description.
    static constexpr DriverKind kRows[] = {
        {"dpm", &CCANDevice::CreateMavixDevice, EnumerateDpm, 0,
         "dpm_", "Zelmor intelligent CAN device"},
        {"fcan", &CCANDevice::CreateFCANDevice, EnumerateFcan, 0,
         "fcan_", "Zelmor FullCAN device"},
        {"vikobox", &CCANDevice::CreateFTDIPCANDevice, &CFTDIPCANDevice::GetDeviceNames, 0,
         "vikobox", "Zelmor Vikobox CAN adapter"},
        {"mpcan_", &CCANDevice::CreatePCANDevice, EnumeratePcan, 0,
         "mpcan_", "Zelmor PCAN compatible device"},
        // Remote devices: no name creates one; their listing finds none.
        {nullptr, nullptr, &CRemoteCANDevice::GetDeviceNames, 0, nullptr, nullptr},
        {"demo", &CCANDevice::CreateDemoDevice, &CDemoDevice::GetDeviceNames, kSkipSimulatedDevices,
         nullptr, nullptr},
    };
};

const DriverKind* DriverKinds::begin() { return std::begin(DriverKindRows::kRows); }
const DriverKind* DriverKinds::end() { return std::end(DriverKindRows::kRows); }

const DriverKind* KindForName(const char* name) {
    for (const DriverKind& kind : DriverKinds()) {
        // The null test keeps the remote row's missing key away from strstr, which needs a valid
        // string. The match is case-sensitive and may lie anywhere in the name.
        if (kind.nameKey && std::strstr(name, kind.nameKey)) return &kind;
    }
    return nullptr;
}

const DriverKind* KindForPrefix(const char* name) {
    for (const DriverKind& kind : DriverKinds()) {
        // Only the start of the name counts: "my_dpm_1" is found by KindForName but not here. Rows
        // without a prefix are passed over, so "demo" gives null.
        if (kind.namePrefix && std::strncmp(name, kind.namePrefix, std::strlen(kind.namePrefix)) == 0) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace qbx
