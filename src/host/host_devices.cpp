#include "host/host_devices.h"

#include <qbxl2/device_namespace.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "facade/driver_kinds.h"
#include "host/socketcan_board.h"
#include "host/socketcan_controller.h"
#include "platform/attach.h"
#include "platform/can_socket.h"
#include "platform/config_store.h"
#include "platform/platform.h"

namespace qbx::host {

namespace {

constexpr char kDevicesKey[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";
constexpr char kInterfaceValue[] = "interface";
constexpr int kBoards = 16;
constexpr int kChannels = 16;
constexpr int kMaxInterfaces = 256;
constexpr char kSwitchVariable[] = "QBX_SOCKETCAN";

// The row of the kind whose board serves `name` on a CAN interface, or null.
const DriverKind* KindOf(const std::string& name) {
    const DriverKind* kind = KindForPrefix(name.c_str());
    return kind != nullptr && kind->hostBoard != nullptr ? kind : nullptr;
}

// A send-only driver has no bus control: its board sends at the interface's rate.
std::unique_ptr<SocketCanController> ControllerFor(const DriverKind& kind, std::string interfaceName) {
    return std::make_unique<SocketCanController>(
        std::move(interfaceName), kind.sendOnly ? SocketCanController::Rate::kInterfaces
                                                : SocketCanController::Rate::kBusTiming);
}

// The position of a numbered name in the enumeration's probing order
// (prefix + board + channel, "%i%i"); -1 when it is not one.
int OrdinalOf(const std::string& suffix) {
    if (suffix.empty() || suffix.size() > 4) return -1;
    for (int board = 0; board < kBoards; ++board) {
        for (int channel = 0; channel < kChannels; ++channel) {
            if (suffix == std::to_string(board) + std::to_string(channel)) return board * kChannels + channel;
        }
    }
    return -1;
}

std::string ConfiguredInterface(const std::string& deviceName) {
    config::Value value;
    if (!config::QueryValue(kDevicesKey + deviceName, kInterfaceValue, &value)) return "";
    if (value.type != config::kTypeString && value.type != config::kTypeExpandString) return "";
    std::string text(value.data.begin(), value.data.end());
    text = text.substr(0, text.find('\0'));
    return text.size() < os::kCanInterfaceNameSize ? text : "";
}

std::string ExistingInterface(const std::string& wanted, int ordinal) {
    os::CanInterfaceInfo list[kMaxInterfaces];
    const int n = os::ListCanInterfaces(list, kMaxInterfaces);
    for (int i = 0; i < n && i < kMaxInterfaces; ++i) {
        if (ordinal < 0 ? wanted == list[i].name : ordinal == i) return list[i].name;
    }
    return "";
}

// The stand-ins registered so far, kept for the life of the process like the
// namespace itself (handles may be closed during exit).
struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<QBXDeviceStandIn>> devices;
};

Registry& Devices() {
    static Registry* registry = new Registry;
    return *registry;
}

// QBX_SOCKETCAN=off (or 0) keeps the library off the CAN interfaces: only
// stand-ins registered by the application answer then.
bool SwitchedOff() {
    const char* setting = std::getenv(kSwitchVariable);
    return setting != nullptr && (std::strcmp(setting, "off") == 0 || std::strcmp(setting, "0") == 0);
}

bool ProvideDevice(const char* name) {
    if (SwitchedOff()) return false;
    const std::string deviceName = name;
    const DriverKind* kind = KindOf(deviceName);
    if (kind == nullptr) return false;
    const std::string interfaceName = InterfaceForDeviceName(deviceName);
    if (interfaceName.empty()) return false;
    Registry& registry = Devices();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.devices.count(deviceName) != 0) return true;   // another thread was first
    std::unique_ptr<QBXDeviceStandIn> device = kind->hostBoard(deviceName, ControllerFor(*kind, interfaceName));
    if (QBXRegisterDevice(deviceName.c_str(), device.get()) != 0) return false;
    registry.devices.emplace(deviceName, std::move(device));
    return true;
}

}  // namespace

std::string InterfaceForDeviceName(const std::string& deviceName) {
    const DriverKind* kind = KindOf(deviceName);
    if (kind == nullptr) return "";
    const std::string configured = ConfiguredInterface(deviceName);
    if (!configured.empty()) return ExistingInterface(configured, -1);
    const std::string suffix = deviceName.substr(std::strlen(kind->namePrefix));
    const int ordinal = OrdinalOf(suffix);
    return ordinal >= 0 ? ExistingInterface("", ordinal) : ExistingInterface(suffix, -1);
}

void InstallHostDevices() {
    static std::once_flag once;
    std::call_once(once, [] { os::AddDeviceProvider(&ProvideDevice); });
}

bool DescribeSocketCanDevice(const SocketCanController& controller, int what, char* text, uint32_t size) {
    if (text == nullptr || size == 0) return false;
    if (what == QBX_DEVICE_TEXT_WHAT) {
        std::snprintf(text, size, "SocketCAN %s", controller.InterfaceName().c_str());
        return true;
    }
    if (what == QBX_DEVICE_TEXT_PROBLEM) {
        std::snprintf(text, size, "%s", controller.Problem().c_str());
        return text[0] != '\0';
    }
    text[0] = '\0';
    return false;
}

namespace {

// The provider is in place from the library's start, also for
// QBXDescribeDevice before any open. This file is linked wherever a row names
// a board served on SocketCAN (SocketCanBoard describes itself from here).
struct InstallAtAttach {
    InstallAtAttach() { os::AddAttachHandler(&InstallHostDevices); }
} installAtAttach;

}  // namespace

}  // namespace qbx::host
