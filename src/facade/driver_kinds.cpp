// The table of driver kinds with the factories its rows name, its lookups, and
// the descriptions of device-name prefixes that the driver core gives
// (GetDeviceTypeDesc) from it.
#include "facade/driver_kinds.h"

#include <qbxl2/demo_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/ftdi_pcan_device.h>
#include <qbxl2/mavix_device.h>
#include <qbxl2/pcan_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "facade/emulated_devices.h"
#include "platform/attach.h"

#if defined(QBX_HOST_DEVICES)
#include <qbxl2/socketcan_device.h>

#include "boards/dpm_board.h"
#include "boards/fcan_board.h"
#include "boards/pcan_board.h"
#include "host/socketcan_board.h"
#define QBX_HOST_BOARD(Board) (&qbx::host::ServeOnSocketCan<qbx::board::Board>)
#else
#define QBX_HOST_BOARD(Board) nullptr
#endif

namespace qbx {

namespace {

constexpr unsigned long kSkipSimulatedDevices = 0x2;
constexpr uint32_t kIntelligentSetupFlags = QBX_SETUP_FAST_QUEUES;

// ---- factories ---------------------------------------------------------------
// Each creates the driver into the facade (null when the name's form chooses
// none or memory runs out) and returns the device-type code.

// The decimal number at the start of the field, 0 if there is none.
int LeadingNumber(const char* field) {
    const long value = std::strtol(field, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return int(value);
}

// No second field: the plain intelligent device (type 1). A second and a
// third field: the device with those fields (type 4). A second field without a
// third gets no driver (type 1).
long CreateMavixDevice(CCANDevice& facade) {
    facade.defaultSetupFlags = kIntelligentSetupFlags;
    if (facade.secondNameField && facade.thirdNameField) {
        facade.driver = new (std::nothrow)
            CMavixDevice(facade.deviceName, facade.secondNameField, LeadingNumber(facade.thirdNameField), &facade);
        return QBX_DEVICE_TYPE_DPM_WITH_FIELDS;
    }
    if (!facade.secondNameField) facade.driver = new (std::nothrow) CMavixDevice(facade.deviceName, 0, &facade);
    return QBX_DEVICE_TYPE_DPM;
}

// The FullCAN driver gets no facade, so it reports nothing to the facade's hooks.
long CreateFCANDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CFCANDevice(facade.deviceName, nullptr);
    return QBX_DEVICE_TYPE_FULLCAN;
}

// Declared emulated adapters are told to the USB library before its adapters
// are opened or counted.
long CreateFTDIPCANDevice(CCANDevice& facade) {
    PrepareEmulatedUsbAdapters();
    facade.driver = new (std::nothrow) CFTDIPCANDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_USB_ADAPTER;
}

char ListUsbAdapters(__devNameStringsWithDesc* list, int count) {
    PrepareEmulatedUsbAdapters();
    return CFTDIPCANDevice::GetDeviceNames(list, count);
}

// Emulated USB adapters sit behind pseudo-terminals.
#if defined(_WIN32)
constexpr bool kUsbAdaptersEmulated = false;
#else
constexpr bool kUsbAdaptersEmulated = true;
#endif

long CreatePCANDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CPCANDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_PCAN;
}

long CreateDemoDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CDemoDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_SIMULATED;
}

// A Linux CAN interface itself: only where the library has the host side (on
// other systems the row has no factory, so such names get no driver and the
// tool says the kind is not built).
#if defined(QBX_HOST_DEVICES)
long CreateSocketCanDevice(CCANDevice& facade) {
    facade.driver = new (std::nothrow) CSocketCanDevice(facade.deviceName, &facade);
    return QBX_DEVICE_TYPE_CAN_INTERFACE;
}
#define QBX_CAN_INTERFACE_FACTORY (&CreateSocketCanDevice)
#define QBX_CAN_INTERFACE_NAMES (&CSocketCanDevice::GetDeviceNames)
#else
#define QBX_CAN_INTERFACE_FACTORY nullptr
#define QBX_CAN_INTERFACE_NAMES nullptr
#endif

// ---- enumeration -------------------------------------------------------------

// Kernel-driver devices: the numbered names of the kind's prefix that open.
template <const char* Prefix>
char ProbeNumberedNames(__devNameStringsWithDesc* list, int count) {
    return CZelmorCANDevice::GetDeviceNames(Prefix, list, count);
}

constexpr char kDpmPrefix[] = "dpm_";
constexpr char kFcanPrefix[] = "fcan_";
constexpr char kPcanPrefix[] = "mpcan_";

// ---- rows ----------------------------------------------------------------------
// In table order (factory search and enumeration; the CAN interface kind's
// key is searched first, see KindForName).
constexpr DriverKind kRows[] = {
    {.nameKey = "dpm",
     .create = &CreateMavixDevice,
     .enumerate = &ProbeNumberedNames<kDpmPrefix>,
     .namePrefix = kDpmPrefix,
     .typeText = "Zelmor intelligent CAN device",
     .description = "intelligent DPM device",
     .example = "dpm0",
     .formPosition = 4,
     .chip = Chip::kSja1000,
     .onCanInterfaces = true,
     .emulated = true,
     .hostBoard = QBX_HOST_BOARD(DpmBoard)},
    {.nameKey = "fcan",
     .create = &CreateFCANDevice,
     .enumerate = &ProbeNumberedNames<kFcanPrefix>,
     .namePrefix = kFcanPrefix,
     .typeText = "Zelmor FullCAN device",
     .description = "FullCAN board",
     .example = "fcan0",
     .formPosition = 5,
     .chip = Chip::kI82527,
     .sendOnly = true,
     .onCanInterfaces = true,
     .emulated = true,
     .hostBoard = QBX_HOST_BOARD(FcanBoard)},
    {.nameKey = "vikobox",
     .create = &CreateFTDIPCANDevice,
     .enumerate = &ListUsbAdapters,
     .namePrefix = "vikobox",
     .typeText = "Zelmor Vikobox CAN adapter",
     .description = "USB adapter",
     .example = "vikobox0",
     .formPosition = 3,
     .chip = Chip::kSja1000,
     .emulated = kUsbAdaptersEmulated},
    {.nameKey = "mpcan_",
     .create = &CreatePCANDevice,
     .enumerate = &ProbeNumberedNames<kPcanPrefix>,
     .namePrefix = kPcanPrefix,
     .typeText = "Zelmor PCAN compatible device",
     .description = "PeliCAN board",
     .example = "mpcan_00",
     .formPosition = 2,
     .chip = Chip::kSja1000,
     .onCanInterfaces = true,
     .emulated = true,
     .hostBoard = QBX_HOST_BOARD(PcanBoard)},
    // Remote devices: no name creates one; their listing finds none.
    {.enumerate = &CRemoteCANDevice::GetDeviceNames, .chip = Chip::kSja1000},
    {.nameKey = "demo",
     .create = &CreateDemoDevice,
     .enumerate = &CDemoDevice::GetDeviceNames,
     .skipFlag = kSkipSimulatedDevices,
     .description = "simulated device",
     .example = "demo0",
     .formPosition = 1,
     .upperBoundExcluded = true,
     .playsConfiguredFrames = true},
    {.nameKey = "socketcan_",
     .create = QBX_CAN_INTERFACE_FACTORY,
     .enumerate = QBX_CAN_INTERFACE_NAMES,
     .namePrefix = "socketcan_",
     .typeText = "Linux CAN interface",
     .description = "CAN interface",
     .example = "socketcan_can0",
     .formPosition = 6,
     .chip = Chip::kSja1000,
     .namesInterface = true},
};

}  // namespace

const DriverKind* DriverKinds::begin() { return std::begin(kRows); }
const DriverKind* DriverKinds::end() { return std::end(kRows); }

// A kind whose names hold an interface name decides first: the interface
// name after its key may contain another kind's key (socketcan_fcan0). Then
// the keys in table order.
const DriverKind* KindForName(const char* name) {
    for (const DriverKind& kind : DriverKinds()) {
        if (kind.namesInterface && kind.nameKey && std::strstr(name, kind.nameKey)) return &kind;
    }
    for (const DriverKind& kind : DriverKinds()) {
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

namespace {

// Declared emulated boards are served from the library's start, for opens and
// QBXDescribeDevice alike. Here, beside the rows that say which kinds can be
// emulated, so that every program that links the facade has it.
struct InstallEmulationAtAttach {
    InstallEmulationAtAttach() { os::AddAttachHandler(&InstallEmulatedDevices); }
} installEmulationAtAttach;

}  // namespace

}  // namespace qbx

long CZelmorCANDevice::GetDeviceTypeDesc(const char* name, char* description) {
    const qbx::DriverKind* kind = name ? qbx::KindForPrefix(name) : nullptr;
    if (!kind) return QBX_E_EMPTY_NAME;
    if (description) std::strcpy(description, kind->typeText);   // every text is < 64
    return QBX_OK;
}
