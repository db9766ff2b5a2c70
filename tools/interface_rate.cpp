// The rate qbx asks for on a CAN interface: the interface's own unless given.
#include "interface_rate.h"

#include "can_names.h"

#include <algorithm>
#include <vector>

#include "bit_rates.h"
#include "device_kinds.h"
#include "facade/tool_view.h"

namespace qbx::tool {

namespace {

// Fills in the bit rate for a device when no rate option was given, so that a running CAN
// interface is joined at its own speed. ChooseBusRate looks up the interface behind the device
// name and hands the facts to ChooseRateFor, which leaves the BusOptions alone, stores a rate
// through RateAsAsked, or fails with a message.
constexpr uint32_t kBitsPerKbit = 1000;
constexpr uint32_t kFractionalRate = 62500;    // BusOn's 62
constexpr uint16_t kFractionalCode = 62;

// The rate as BusOn takes it from the kind's bit-rate table, else as a macro.
bool RateAsAsked(uint32_t bitsPerSecond, Chip chip, BusOptions* bus) {
    const uint16_t kbits = bitsPerSecond == kFractionalRate ? kFractionalCode
                                                            : static_cast<uint16_t>(bitsPerSecond / kBitsPerKbit);
    const std::vector<uint16_t> table = view::BitRates(chip);
    // Keeps a rate such as 83333 from matching a table entry of 83 after the division above; 62500
    // is no whole kbit/s either, but has its own code.
    const bool whole = bitsPerSecond == kFractionalRate || bitsPerSecond % kBitsPerKbit == 0;
    if (whole && std::find(table.begin(), table.end(), kbits) != table.end()) {
        bus->bitRate = kbits;
        bus->isMacro = false;
        return true;
    }
    uint16_t macro = 0;
    // On failure *bus keeps what it held, as nothing has been written yet.
    if (!MacroForBitRate(bitsPerSecond, &macro)) return false;
    bus->bitRate = macro;
    bus->isMacro = true;
    return true;
}

}  // namespace

bool ChooseRateFor(const char* device, const InterfaceFacts& facts, BusOptions* bus, std::string* error) {
    // True here leaves *bus as the caller filled it, by option or by default.
    if (bus->rateGiven || !facts.found || !facts.hasBitTiming) return true;
    const DeviceKind* kind = FindDeviceKind(device);
    if (!kind || !kind->driverBuilt || kind->row->sendOnly) return true;
    const std::string name = facts.name;
    // Comes after the cases above, so a down interface is an error just where its rate would have
    // been used.
    if (!facts.up) {
        *error = name + " is down and no bit rate is given: give the bus's rate with --bitrate RATE (or --btr "
                        "BTR0:BTR1, --macro 0xNNNN), and qbx sets it and brings " + name + " up (as root)";
        return false;
    }
    if (RateAsAsked(facts.bitRate, kind->row->chip, bus)) return true;
    *error = name + " runs at " + std::to_string(facts.bitRate) + " bit/s, which the " + kind->description +
             "'s controller cannot time; give --bitrate RATE (or --btr, --macro) to run it at another rate";
    return false;
}

bool ChooseBusRate(const char* device, BusOptions* bus, std::string* error) {
    if (bus->rateGiven || !device) return true;
    view::CanInterfaceState state;
    InterfaceFacts facts;
    // If the lookup fails, facts.found stays false and ChooseRateFor accepts the options
    // unchanged.
    if (view::CanInterfaceOfDevice(DeviceNameFor(device).c_str(), &state)) {
        facts = {true, state.name, state.up, state.hasBitTiming, state.bitRate};
    }
    return ChooseRateFor(device, facts, bus, error);
}

}  // namespace qbx::tool
