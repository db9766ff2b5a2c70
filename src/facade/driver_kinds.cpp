// The table of driver kinds, its lookups, and the descriptions of device-name
// prefixes that the driver core gives (GetDeviceTypeDesc) from it.
#include "facade/driver_kinds.h"

#include <qbxl2/demo_device.h>
#include <qbxl2/fcan_device.h>
#include <qbxl2/ftdi_pcan_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <cstring>
#include <iterator>

#if defined(QBX_HOST_DEVICES)
#include "host/board/dpm_board.h"
#include "host/board/fcan_board.h"
#include "host/board/pcan_board.h"
#include "host/socketcan_board.h"
#define QBX_HOST_BOARD(Board) (&qbx::host::ServeOnSocketCan<qbx::board::Board>)
#else
#define QBX_HOST_BOARD(Board) nullptr
#endif

namespace qbx {

// The factories (src/facade/*_factory.cpp).
long CreateMavixDevice(CCANDevice& facade);
long CreateFCANDevice(CCANDevice& facade);
long CreateFTDIPCANDevice(CCANDevice& facade);
long CreatePCANDevice(CCANDevice& facade);
long CreateDemoDevice(CCANDevice& facade);

namespace {

constexpr unsigned long kSkipSimulatedDevices = 0x2;

// Kernel-driver devices: the numbered names of the kind's prefix that open.
template <const char* Prefix>
char ProbeNumberedNames(__devNameStringsWithDesc* list, int count) {
    return CZelmorCANDevice::GetDeviceNames(Prefix, list, count);
}

constexpr char kDpmPrefix[] = "dpm_";
constexpr char kFcanPrefix[] = "fcan_";
constexpr char kPcanPrefix[] = "mpcan_";

// In table order (factory search and enumeration).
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
     .hostBoard = QBX_HOST_BOARD(FcanBoard)},
    {.nameKey = "vikobox",
     .create = &CreateFTDIPCANDevice,
     .enumerate = &CFTDIPCANDevice::GetDeviceNames,
     .namePrefix = "vikobox",
     .typeText = "Zelmor Vikobox CAN adapter",
     .description = "USB adapter",
     .example = "vikobox0",
     .formPosition = 3,
     .chip = Chip::kSja1000},
    {.nameKey = "mpcan_",
     .create = &CreatePCANDevice,
     .enumerate = &ProbeNumberedNames<kPcanPrefix>,
     .namePrefix = kPcanPrefix,
     .typeText = "Zelmor PCAN compatible device",
     .description = "PeliCAN board",
     .example = "mpcan_00",
     .formPosition = 2,
     .chip = Chip::kSja1000,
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
};

}  // namespace

const DriverKind* DriverKinds::begin() { return std::begin(kRows); }
const DriverKind* DriverKinds::end() { return std::end(kRows); }

const DriverKind* KindForName(const char* name) {
    for (const DriverKind& kind : DriverKinds()) {
        if (kind.nameKey && std::strstr(name, kind.nameKey)) return &kind;
    }
    return nullptr;
}

const DriverKind* KindForPrefix(const char* name) {
    for (const DriverKind& kind : DriverKinds()) {
        if (kind.namePrefix && std::strncmp(name, kind.namePrefix, std::strlen(kind.namePrefix)) == 0) {
            return &kind;
        }
    }
    return nullptr;
}

}  // namespace qbx

long CZelmorCANDevice::GetDeviceTypeDesc(const char* name, char* description) {
    const qbx::DriverKind* kind = name ? qbx::KindForPrefix(name) : nullptr;
    if (!kind) return QBX_E_EMPTY_NAME;
    if (description) std::strcpy(description, kind->typeText);   // every text is < 64
    return QBX_OK;
}
