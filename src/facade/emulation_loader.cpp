// The device provider for declared emulated boards: a name declared in
// QBX_EMULATE or the store (emulated_devices.h) is served by the installed
// emulation library, which is loaded on the first such open and never
// unloaded (its boards live for the process). Declared USB adapters are told
// to the USB library instead, which opens them by adapter number.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>

#include <qbxemu/qbxemu.h>
#include <qbxl2/device_namespace.h>
#include <qbxusb/qbxusb_types.h>

#include "drivers/usb/usb_d2xx_library.h"
#include "facade/driver_kinds.h"
#include "facade/emulated_devices.h"
#include "platform/platform.h"

namespace qbx {

namespace {

constexpr char kEmulationLibrary[] = "qbxemu.dll";   // libqbxemu.so on POSIX
constexpr size_t kMaxPortPathSize = 256;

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

// Makes the declared board (once) through the emulation library; a USB
// adapter's port path goes to `port`. False when the library is not there.
bool AddDeclared(const EmulationPlan& plan, const EmulatedDevice& device, std::string* port) {
    const QbxEmuAddDevice add = AddDeviceEntry();
    if (add == nullptr) return false;
    char path[kMaxPortPathSize] = {};
    QbxEmuDevice declaration = {device.name.c_str(),         device.kind->namePrefix,
                                device.bus.c_str(),          plan.BusRate(device.bus),
                                device.firmwareText.c_str(), device.firmwareVersion,
                                path,                        uint32_t(sizeof path)};
    const int result = add(&kHost, &declaration);
    if (port != nullptr) *port = result == QBXEMU_OK ? std::string(path) : std::string();
    return true;
}

// True for every declared name, so that no other provider serves it: the open
// then finds the emulated board, or nothing when the declarations have a
// problem (never half-applied) or the library cannot make it.
bool ProvideEmulatedDevice(const char* name) {
    if (!AnyEmulationDeclared()) return false;
    const EmulationPlan plan = ReadEmulationPlan();
    const EmulatedDevice* device = plan.Find(name);
    if (device == nullptr) return false;
    if (plan.Valid()) AddDeclared(plan, *device, nullptr);
    return true;
}

// The declaration of USB adapter `number`, or null.
const EmulatedDevice* FindUsbAdapter(const EmulationPlan& plan, int number) {
    for (const EmulatedDevice& device : plan.devices) {
        if (UsbAdapterNumber(device.name) == number) return &device;
    }
    return nullptr;
}

// QbxUsbEmulatedPorts for libqbxusb: a declared adapter number is emulated;
// under declarations with problems it opens nothing, as a declared name.
int EmulatedUsbCount() {
    if (!AnyEmulationDeclared()) return 0;
    const EmulationPlan plan = ReadEmulationPlan();
    int count = 0;
    if (plan.Valid()) {
        for (const EmulatedDevice& device : plan.devices) count = std::max(count, UsbAdapterNumber(device.name) + 1);
    }
    return count;
}

long EmulatedUsbPort(int number, char* path, unsigned long size) {
    constexpr long kNotEmulated = -1;
    if (!AnyEmulationDeclared()) return kNotEmulated;
    const EmulationPlan plan = ReadEmulationPlan();
    const EmulatedDevice* device = FindUsbAdapter(plan, number);
    if (device == nullptr) return kNotEmulated;
    std::string port;
    if (!plan.Valid() || !AddDeclared(plan, *device, &port) || path == nullptr || port.size() >= size) return 0;
    std::memcpy(path, port.c_str(), port.size() + 1);
    return long(port.size());
}

const QbxUsbEmulatedPorts kUsbPorts = {&EmulatedUsbCount, &EmulatedUsbPort};

}  // namespace

void PrepareEmulatedUsbAdapters() {
    if (!AnyEmulationDeclared()) return;
    static std::mutex lock;
    static void* told[8] = {};   // the library files told so far stay loaded
    std::lock_guard<std::mutex> guard(lock);
    void* library = os::OpenLibrary(ftdi::kLibraryFile);
    if (library == nullptr) return;
    for (void* known : told) {
        if (known == library) {
            os::CloseLibrary(library);   // its extra reference
            return;
        }
    }
    const auto set = reinterpret_cast<PQbxUsbSetEmulatedPorts>(os::GetSymbol(library, QBXUSB_SET_EMULATED_PORTS_SYMBOL));
    void** free = std::find(std::begin(told), std::end(told), nullptr);
    if (set == nullptr || free == std::end(told)) {   // another D2XX library: it has no emulated adapters
        os::CloseLibrary(library);
        return;
    }
    set(&kUsbPorts);
    *free = library;
}

void InstallEmulatedDevices() {
    static std::once_flag once;
    std::call_once(once, [] { os::AddDeviceProvider(&ProvideEmulatedDevice, true); });
}

}  // namespace qbx
