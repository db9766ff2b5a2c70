// The entry point of libqbxemu (qbxemu.h).
#include <qbxemu/qbxemu.h>

#include <cstring>
#include <string>

#include "installed/emulated_boards.h"
#include "installed/host_link.h"

#if defined(_WIN32)
#define QBXEMU_ENTRY extern "C" __declspec(dllexport)
#else
#define QBXEMU_ENTRY extern "C" __attribute__((visibility("default")))
#endif

QBXEMU_ENTRY int qbxemu_add_device(const QbxEmuHost* host, const QbxEmuDevice* device) {
    // A null portPath passes only with a size of 0, which is how a caller declines the path.
    if (host == nullptr || device == nullptr || host->version != QBXEMU_INTERFACE_VERSION ||
        device->name == nullptr || device->kindPrefix == nullptr || device->bus == nullptr ||
        device->firmwareText == nullptr || (device->portPath == nullptr && device->portPathSize != 0)) {
        return QBXEMU_E_ARGUMENT;
    }
    if (!qbx::emu::LinkHost(*host)) return QBXEMU_E_ARGUMENT;
    using qbx::emu::AddResult;
    std::string port;
    const AddResult result = qbx::emu::AddEmulatedBoard(
        {device->name, device->kindPrefix, device->bus, device->bitRateKbps, device->firmwareText,
         device->firmwareVersion},
        &port);
    // Done before the result is looked at, so the caller's buffer holds a terminated string on
    // failure as well.
    if (device->portPathSize != 0) {
        // Bounded by the caller's buffer; a path that does not fit is none.
        const bool fits = port.size() < device->portPathSize;
        std::memcpy(device->portPath, port.c_str(), fits ? port.size() + 1 : 1);
        if (!fits) device->portPath[0] = '\0';
    }
    switch (result) {
        case AddResult::kAdded: return QBXEMU_OK;
        case AddResult::kUnknownKind: return QBXEMU_E_KIND;
        case AddResult::kBusUnavailable: return QBXEMU_E_BUS;
        case AddResult::kNoPort: return QBXEMU_E_PORT;
        case AddResult::kNameTaken: return QBXEMU_E_REGISTER;
    }
    // Reached only by a value outside the cases above. Leaving out a default lets compilers warn
    // when a new AddResult is not mapped.
    return QBXEMU_E_ARGUMENT;
}
