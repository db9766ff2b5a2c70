#include "host/host_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "boards/dpm_board.h"
#include "boards/fcan_board.h"
#include "boards/pcan_board.h"
#include "host/socketcan_controller.h"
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

// A board's kernel-driver side (PeliCAN, DPM, FullCAN) on a SocketCAN controller:
// the socket lives from the open to the close.
template <class Board>
class SocketCanBoard final : public Board {
public:
    SocketCanBoard(std::string name, std::unique_ptr<SocketCanController> controller)
        : Board(std::move(name), std::move(controller)),
          controller_(static_cast<SocketCanController*>(&this->Controller())) {}

    void OnClose() override {
        Board::OnClose();
        controller_->Close();
    }

    bool DescribeDevice(int what, char* text, uint32_t size) override {
        if (text == nullptr || size == 0) return false;
        if (what == QBX_DEVICE_TEXT_WHAT) {
            std::snprintf(text, size, "SocketCAN %s", controller_->InterfaceName().c_str());
            return true;
        }
        if (what == QBX_DEVICE_TEXT_PROBLEM) {
            std::snprintf(text, size, "%s", controller_->Problem().c_str());
            return text[0] != '\0';
        }
        text[0] = '\0';
        return false;
    }

private:
    bool AdmitOpen() override { return controller_->Open(); }

    SocketCanController* const controller_;   // owned by the base
};

// The kinds of board whose kernel-driver side runs on a SocketCAN controller.
struct HostKind {
    const char* prefix;
    std::unique_ptr<QBXDeviceStandIn> (*make)(std::string name, std::string interfaceName);
};

std::unique_ptr<QBXDeviceStandIn> MakePcanBoard(std::string name, std::string interfaceName) {
    return std::make_unique<SocketCanBoard<board::PcanBoard>>(
        std::move(name), std::make_unique<SocketCanController>(std::move(interfaceName)));
}

// A FullCAN driver has no bus control: the board sends at the interface's rate.
std::unique_ptr<QBXDeviceStandIn> MakeFcanBoard(std::string name, std::string interfaceName) {
    return std::make_unique<SocketCanBoard<board::FcanBoard>>(
        std::move(name), std::make_unique<SocketCanController>(
                             std::move(interfaceName), SocketCanController::Rate::kInterfaces));
}

// A DPM board's firmware runs the bus as a PeliCAN board's driver does.
std::unique_ptr<QBXDeviceStandIn> MakeDpmBoard(std::string name, std::string interfaceName) {
    return std::make_unique<SocketCanBoard<board::DpmBoard>>(
        std::move(name), std::make_unique<SocketCanController>(std::move(interfaceName)));
}

constexpr HostKind kKinds[] = {
    {"mpcan_", &MakePcanBoard},
    {"dpm_", &MakeDpmBoard},
    {"fcan_", &MakeFcanBoard},
};

const HostKind* KindOf(const std::string& name) {
    for (const HostKind& kind : kKinds) {
        if (name.compare(0, std::strlen(kind.prefix), kind.prefix) == 0) return &kind;
    }
    return nullptr;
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
    const HostKind* kind = KindOf(deviceName);
    if (kind == nullptr) return false;
    const std::string interfaceName = InterfaceForDeviceName(deviceName);
    if (interfaceName.empty()) return false;
    Registry& registry = Devices();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.devices.count(deviceName) != 0) return true;   // another thread was first
    std::unique_ptr<QBXDeviceStandIn> device = kind->make(deviceName, interfaceName);
    if (QBXRegisterDevice(deviceName.c_str(), device.get()) != 0) return false;
    registry.devices.emplace(deviceName, std::move(device));
    return true;
}

}  // namespace

std::string InterfaceForDeviceName(const std::string& deviceName) {
    const HostKind* kind = KindOf(deviceName);
    if (kind == nullptr) return "";
    const std::string configured = ConfiguredInterface(deviceName);
    if (!configured.empty()) return ExistingInterface(configured, -1);
    const std::string suffix = deviceName.substr(std::strlen(kind->prefix));
    const int ordinal = OrdinalOf(suffix);
    return ordinal >= 0 ? ExistingInterface("", ordinal) : ExistingInterface(suffix, -1);
}

void InstallHostDevices() {
    static std::once_flag once;
    std::call_once(once, [] { os::AddDeviceProvider(&ProvideDevice); });
}

}  // namespace qbx::host
