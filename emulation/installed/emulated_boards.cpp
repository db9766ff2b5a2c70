#include "installed/emulated_boards.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "boards/dpm_board.h"
#include "boards/fcan_board.h"
#include "boards/pcan_board.h"
#if defined(QBX_MULTICAST_BUS)
#include "installed/multicast_bus.h"
#endif
#include "sja1000_model.h"
#if !defined(_WIN32)
#include "usb/usb_firmware.h"
#endif
#include "virtual_bus.h"

namespace qbx::emu {

namespace {

void DrainMulticastBuses();

// A board of the library that tells what stands behind its name. Its close
// waits until the frames it sent are out on the multicast buses: on Windows
// the process's exit ends the sending threads before the library's exit
// handlers run, so a burst sent just before the application closes and ends
// would otherwise be lost.
template <class Board, class Config>
class DescribedBoard final : public Board {
public:
    DescribedBoard(std::string name, std::unique_ptr<CanController> controller, Config config,
                   std::string line)
        : Board(std::move(name), std::move(controller), config), line_(std::move(line)) {}

    void OnClose() override {
        Board::OnClose();
        DrainMulticastBuses();
    }

    bool DescribeDevice(int what, char* text, uint32_t size) override {
        if (text == nullptr || size == 0) return false;
        text[0] = '\0';
        if (what != QBX_DEVICE_TEXT_WHAT) return false;
        std::snprintf(text, size, "%s", line_.c_str());
        return true;
    }

private:
    const std::string line_;
};

// A node that stands for the other nodes of a bus at its declared rate: it
// acknowledges every frame at that rate and sends nothing.
class RateKeeper final : public BusNode {
public:
    RateKeeper(std::shared_ptr<VirtualBus> bus, uint32_t bitTicks) : bus_(std::move(bus)) {
        SetPresence(Mode::kActive, bitTicks);
        bus_->Attach(this);
    }
    ~RateKeeper() override { bus_->Detach(this); }
    void OnBusFrame(const CanFrame&, uint32_t) override {}
    void OnBusError(uint8_t) override {}

private:
    const std::shared_ptr<VirtualBus> bus_;
};

template <class Board, class Config>
std::unique_ptr<QBXDeviceStandIn> MakeBoard(const BoardDeclaration& declaration, std::shared_ptr<VirtualBus> bus,
                                            std::string line, std::string*) {
    Config config;
    config.logCapacity = 0;
    if constexpr (std::is_same_v<Board, board::FcanBoard>) {
        // A send-only board has no bus control: it sends at the bus's rate.
        const BusTimingBytes timing = TimingForKbps(declaration.bitRateKbps);
        config.timing = BitTiming{timing.btr0, timing.btr1};
    }
    if constexpr (std::is_same_v<Board, board::DpmBoard>) {
        if (!declaration.firmwareText.empty()) config.versionText = declaration.firmwareText;
        if (declaration.firmwareVersion != 0) {
            config.versionWord1 = uint16_t(declaration.firmwareVersion >> 16);
            config.versionWord2 = uint16_t(declaration.firmwareVersion);
        }
    }
    return std::make_unique<DescribedBoard<Board, Config>>(declaration.name, std::make_unique<Sja1000Model>(std::move(bus)),
                                                   config, std::move(line));
}

#if !defined(_WIN32)
// A USB adapter: its firmware on a PeliCAN board, behind a pseudo-terminal
// whose slave is the adapter's port. The driver reaches it through the USB
// library (its FT_Open of the adapter number), not through the device
// namespace: the name's stand-in only tells what stands behind it.
class EmulatedUsbAdapter final : public QBXDeviceStandIn {
public:
    EmulatedUsbAdapter(const BoardDeclaration& declaration, std::shared_ptr<VirtualBus> bus, std::string line)
        : board_(declaration.name, std::make_unique<Sja1000Model>(std::move(bus)), BoardConfig()),
          firmware_(board_, 0),
          line_(std::move(line)) {}

    bool Ok() const { return firmware_.Ok(); }
    const std::string& PortPath() const { return firmware_.PortPath(); }

    bool OnOpen() override { return false; }
    bool OnControl(uint32_t, void*, uint32_t, uint32_t*) override { return false; }
    bool DescribeDevice(int what, char* text, uint32_t size) override {
        if (text == nullptr || size == 0) return false;
        text[0] = '\0';
        if (what != QBX_DEVICE_TEXT_WHAT) return false;
        std::snprintf(text, size, "%s", line_.c_str());
        return true;
    }

private:
    static board::PcanBoardConfig BoardConfig() {
        board::PcanBoardConfig config;
        config.logCapacity = 0;
        return config;
    }

    board::PcanBoard board_;
    UsbFirmware firmware_;   // after the board: stops before it goes
    const std::string line_;
};

std::unique_ptr<QBXDeviceStandIn> MakeUsbAdapter(const BoardDeclaration& declaration,
                                                 std::shared_ptr<VirtualBus> bus, std::string line,
                                                 std::string* port) {
    auto adapter = std::make_unique<EmulatedUsbAdapter>(declaration, std::move(bus), std::move(line));
    if (!adapter->Ok()) return nullptr;
    *port = adapter->PortPath();
    return adapter;
}
#endif

using BoardMaker = std::unique_ptr<QBXDeviceStandIn> (*)(const BoardDeclaration&, std::shared_ptr<VirtualBus>,
                                                         std::string, std::string* port);

// By the name prefixes of the library's kinds that say `emulated`.
struct EmulatedKind {
    const char* prefix;
    BoardMaker make;
};
const EmulatedKind kKinds[] = {
    {"mpcan_", &MakeBoard<board::PcanBoard, board::PcanBoardConfig>},
    {"dpm_", &MakeBoard<board::DpmBoard, board::DpmBoardConfig>},
    {"fcan_", &MakeBoard<board::FcanBoard, board::FcanBoardConfig>},
#if !defined(_WIN32)
    {"vikobox", &MakeUsbAdapter},
#endif
};

struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<QBXDeviceStandIn>> boards;
    std::map<std::string, std::string> ports;   // USB adapters' ports by name
    std::map<std::string, std::shared_ptr<VirtualBus>> buses;
    std::vector<std::unique_ptr<RateKeeper>> keepers;
#if defined(QBX_MULTICAST_BUS)
    std::vector<std::unique_ptr<MulticastBus>> multicast;
#endif
};

// Never destroyed: boards may be closed during exit.
Registry& Boards() {
    static Registry* registry = new Registry;
    return *registry;
}

std::string DescriptionOf(const BoardDeclaration& declaration) {
    std::string line = "emulated, bus " + declaration.bus;
    if (declaration.bitRateKbps != 0) line += " at " + std::to_string(declaration.bitRateKbps) + " kbit/s";
    return line;
}

#if defined(QBX_MULTICAST_BUS)
// Frames an application sent just before it ends are still queued for a
// multicast bus's sending thread; the process's exit waits for them to go
// out (the registry, and so the buses, are never destroyed).
constexpr std::chrono::milliseconds kExitDrainTime{2000};

void DrainMulticastAtExit() { DrainMulticastBuses(); }
#endif

// What every multicast bus holds queued goes out (each waits at most
// kExitDrainTime).
void DrainMulticastBuses() {
#if defined(QBX_MULTICAST_BUS)
    Registry& registry = Boards();
    std::lock_guard<std::mutex> hold(registry.lock);
    for (const std::unique_ptr<MulticastBus>& multicast : registry.multicast) multicast->Drain(kExitDrainTime);
#endif
}

constexpr char kMulticastIpv6[] = "udp";   // python-can's default IPv6 group
constexpr char kMulticastIpv4[] = "udp4";

// For a multicast bus's name, its sockets on `bus` (false when they cannot be
// set up, or the build has no multicast bus); true for any other name.
bool JoinMulticast(Registry& registry, const std::string& name, const std::shared_ptr<VirtualBus>& bus,
                   uint32_t bitTicks, std::string* problem) {
    if (name != kMulticastIpv6 && name != kMulticastIpv4) return true;
#if defined(QBX_MULTICAST_BUS)
    const auto family = name == kMulticastIpv6 ? MulticastBus::Family::kIpv6 : MulticastBus::Family::kIpv4;
    std::unique_ptr<MulticastBus> multicast = MulticastBus::Open(bus, family, bitTicks, problem);
    if (!multicast) return false;
    if (registry.multicast.empty()) std::atexit(DrainMulticastAtExit);
    registry.multicast.push_back(std::move(multicast));
    return true;
#else
    *problem = "this build has no multicast bus (built without msgpack-cxx)";
    return false;
#endif
}

// Stands under a declared name whose bus cannot be reached: refuses the open
// and tells why (QBXDescribeDevice, which qbx prints with the failed open).
class UnreachableBoard final : public QBXDeviceStandIn {
public:
    UnreachableBoard(std::string what, std::string problem) : what_(std::move(what)), problem_(std::move(problem)) {}
    bool OnOpen() override { return false; }
    bool OnControl(uint32_t, void*, uint32_t, uint32_t*) override { return false; }
    bool DescribeDevice(int what, char* text, uint32_t size) override {
        if (text == nullptr || size == 0) return false;
        const std::string& line = what == QBX_DEVICE_TEXT_WHAT ? what_ : problem_;
        std::snprintf(text, size, "%s", what == QBX_DEVICE_TEXT_WHAT || what == QBX_DEVICE_TEXT_PROBLEM ? line.c_str() : "");
        return text[0] != '\0';
    }

private:
    const std::string what_;
    const std::string problem_;
};

// The bus of that name, kept with its rate keeper and, for a multicast bus,
// its sockets; null when those cannot be set up. Under the registry's lock.
std::shared_ptr<VirtualBus> BusOf(Registry& registry, const BoardDeclaration& declaration, std::string* problem) {
    auto found = registry.buses.find(declaration.bus);
    if (found != registry.buses.end()) return found->second;
    std::shared_ptr<VirtualBus> bus = VirtualBus::Get(declaration.bus);
    const BusTimingBytes timing = TimingForKbps(declaration.bitRateKbps);
    const uint32_t bitTicks = declaration.bitRateKbps != 0 ? BitTiming{timing.btr0, timing.btr1}.BitTicks() : 0;
    if (!JoinMulticast(registry, declaration.bus, bus, bitTicks, problem)) return nullptr;
    if (bitTicks != 0) registry.keepers.push_back(std::make_unique<RateKeeper>(bus, bitTicks));
    registry.buses.emplace(declaration.bus, bus);
    return bus;
}

}  // namespace

BusTimingBytes TimingForKbps(uint32_t kbps) {
    constexpr uint8_t kSixteenQuanta = 0x1C;   // TSEG1 13, TSEG2 2
    switch (kbps) {
        case 1000: return {0x00, 0x14};        // 8 quanta
        case 800: return {0x00, 0x16};         // 10 quanta
        case 500: return {0x00, kSixteenQuanta};
        case 250: return {0x01, kSixteenQuanta};
        case 125: return {0x03, kSixteenQuanta};
        case 100: return {0x04, kSixteenQuanta};
        case 50: return {0x09, kSixteenQuanta};
        case 20: return {0x18, kSixteenQuanta};
        case 10: return {0x31, kSixteenQuanta};
        default: return {0x00, kSixteenQuanta};
    }
}

AddResult AddEmulatedBoard(const BoardDeclaration& declaration, std::string* port) {
    const EmulatedKind* kind = nullptr;
    for (const EmulatedKind& candidate : kKinds) {
        if (declaration.kindPrefix == candidate.prefix) kind = &candidate;
    }
    if (kind == nullptr) return AddResult::kUnknownKind;
    Registry& registry = Boards();
    std::lock_guard<std::mutex> guard(registry.lock);
    if (registry.boards.count(declaration.name) != 0) {
        if (port != nullptr) *port = registry.ports[declaration.name];
        return AddResult::kAdded;
    }
    std::string problem;
    std::shared_ptr<VirtualBus> bus = BusOf(registry, declaration, &problem);
    std::string madePort;
    std::unique_ptr<QBXDeviceStandIn> board;
    AddResult result = AddResult::kAdded;
    if (bus == nullptr) {
        result = AddResult::kBusUnavailable;
        problem = "the multicast bus " + declaration.bus + ": " + problem;
    } else {
        board = kind->make(declaration, std::move(bus), DescriptionOf(declaration), &madePort);
        if (board == nullptr) {
            result = AddResult::kNoPort;
            problem = "no pseudo-terminal could be opened for the adapter's port";
        }
    }
    if (board == nullptr) {
        board = std::make_unique<UnreachableBoard>(DescriptionOf(declaration) + " (cannot be reached)", problem);
    }
    if (QBXRegisterDevice(declaration.name.c_str(), board.get()) != 0) return AddResult::kNameTaken;
    registry.boards.emplace(declaration.name, std::move(board));
    registry.ports.emplace(declaration.name, madePort);
    if (port != nullptr) *port = madePort;
    return result;
}

}  // namespace qbx::emu
