// The device provider for declared emulated boards: a name declared in
// QBX_EMULATE or the store (emulated_devices.h) is served by the installed
// emulation library, which is loaded on the first such open and never
// unloaded (its boards live for the process).
#include <mutex>

#include <qbxemu/qbxemu.h>
#include <qbxl2/device_namespace.h>

#include "facade/driver_kinds.h"
#include "facade/emulated_devices.h"
#include "platform/platform.h"

namespace qbx {

namespace {

constexpr char kEmulationLibrary[] = "qbxemu.dll";   // libqbxemu.so on POSIX

bool SignalWaitObject(uint32_t handle) { return QBXSignalWaitObject(handle); }
uint64_t DeviceClock() { return QBXDeviceClockMicroseconds(); }

const QbxEmuHost kHost = {QBXEMU_INTERFACE_VERSION, &QBXRegisterDevice, &QBXUnregisterDevice, &SignalWaitObject,
                          &DeviceClock};

// The entry point, loaded once; null when the library is not there.
QbxEmuAddDevice AddDeviceEntry() {
    static QbxEmuAddDevice entry = [] {
        void* library = os::OpenLibrary(kEmulationLibrary);
        return library ? reinterpret_cast<QbxEmuAddDevice>(os::GetSymbol(library, QBXEMU_ADD_DEVICE_SYMBOL))
                       : nullptr;
    }();
    return entry;
}

// True for every declared name, so that no other provider serves it: the open
// then finds the emulated board, or nothing when the declarations have a
// problem (never half-applied) or the library cannot make it.
bool ProvideEmulatedDevice(const char* name) {
    if (!AnyEmulationDeclared()) return false;
    const EmulationPlan plan = ReadEmulationPlan();
    const EmulatedDevice* device = plan.Find(name);
    if (device == nullptr) return false;
    if (!plan.Valid()) return true;
    const QbxEmuAddDevice add = AddDeviceEntry();
    if (add == nullptr) return true;
    const QbxEmuDevice declaration = {device->name.c_str(),        device->kind->namePrefix,
                                      device->bus.c_str(),         plan.BusRate(device->bus),
                                      device->firmwareText.c_str(), device->firmwareVersion};
    add(&kHost, &declaration);
    return true;
}

}  // namespace

void InstallEmulatedDevices() {
    static std::once_flag once;
    std::call_once(once, [] { os::AddDeviceProvider(&ProvideEmulatedDevice, true); });
}

}  // namespace qbx
