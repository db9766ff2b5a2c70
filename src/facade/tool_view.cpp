// The qbx tool's view of the library (tool_view.h).
#include "facade/tool_view.h"

#include "core/bit_timing.h"
#include "drivers/usb/usb_d2xx_library.h"
#include "formats/bus_timing.h"
#include "platform/platform.h"
#ifdef __linux__
#include "platform/can_socket.h"
#endif
#if defined(QBX_HOST_DEVICES)
#include "drivers/socketcan/socketcan_conversion.h"
#include "facade/driver_kinds.h"
#include "host/host_devices.h"
#endif

namespace qbx::view {

namespace {

template <size_t N>
std::vector<uint16_t> RatesOf(const chip::BitTimingEntry (&table)[N]) {
    std::vector<uint16_t> rates;
    for (const chip::BitTimingEntry& entry : table) rates.push_back(entry.kbits);
    return rates;
}

}  // namespace

std::vector<uint16_t> BitRates(Chip chip) {
    switch (chip) {
        case Chip::kSja1000: return RatesOf(chip::kSja1000BitTiming);
        case Chip::kI82527: return RatesOf(chip::kI82527BitTiming);
        case Chip::kNone: break;
    }
    return {};
}

uint32_t BitTimeNs(uint16_t macro) {
    return chip::BitTimeNs(macro);
}

MacroFields FieldsOf(uint16_t macro) {
    const uint8_t btr1 = chip::Btr1(macro);
    return {chip::Btr0(macro), btr1, chip::Tseg1(btr1), chip::Tseg2(btr1), chip::QuantaPerBit(btr1)};
}

uint16_t MacroOf(uint8_t btr0, uint8_t btr1) { return chip::MacroOf(btr0, btr1); }

bool CanSocketsAvailable() {
#ifdef __linux__
    return os::CanSocketsAvailable();
#else
    return false;
#endif
}

std::vector<std::string> CanInterfaceNames() {
    std::vector<std::string> names;
#ifdef __linux__
    constexpr int kMaxInterfaces = 64;
    os::CanInterfaceInfo list[kMaxInterfaces];
    const int count = os::ListCanInterfaces(list, kMaxInterfaces);
    for (int i = 0; i < count && i < kMaxInterfaces; ++i) names.emplace_back(list[i].name);
#endif
    return names;
}

bool CanInterfaceOfDevice(const char* deviceName, CanInterfaceState* out) {
#if defined(QBX_HOST_DEVICES)
    if (deviceName == nullptr || out == nullptr) return false;
    // The CAN interface kind names its interface; the host boards map theirs.
    const DriverKind* kind = KindForName(deviceName);
    char own[native::kInterfaceNameSize];
    const std::string interfaceName = kind && kind->namesInterface
                                          ? (native::InterfaceOfDeviceName(deviceName, own) ? own : "")
                                          : host::InterfaceForDeviceName(deviceName);
    os::CanInterfaceInfo info;
    if (interfaceName.empty() || !os::FindCanInterface(interfaceName.c_str(), &info)) return false;
    out->name = interfaceName;
    out->up = info.up;
    out->hasBitTiming = info.hasBitTiming;
    out->bitRate = info.bitRate;
    out->listenOnly = info.listenOnly;
    return true;
#else
    (void)deviceName;
    (void)out;
    return false;
#endif
}

bool LocalTimeOf(int64_t seconds, CalendarTime* out) {
    if (out == nullptr) return false;
    os::LocalTime local{};
    const bool converted = os::ToLocalTime(seconds, &local);
    *out = {local.year, local.month, local.day, local.hour, local.minute, local.second};
    return converted;
}

std::string SkippedUsbPorts() { return qbx::ftdi::SkippedPorts(); }

}  // namespace qbx::view
