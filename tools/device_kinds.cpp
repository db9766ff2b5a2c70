// The device kinds and the failure explanations built on them.
#include "device_kinds.h"

#include <qbxl2/device_namespace.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <qbxl2/result_codes.h>
#include <qbxl2/socketcan_device.h>

#include "facade/tool_view.h"
#include "tool_output.h"
#include "bit_rates.h"
#include "can_names.h"

namespace qbx::tool {

namespace {

// The library's kinds that the tool lists, in the order of their form
// positions (the order messages list them).
std::vector<DeviceKind> ListedKinds() {
    std::vector<DeviceKind> kinds;
    for (const qbx::DriverKind& row : qbx::DriverKinds()) {
        if (row.formPosition <= 0 || !row.nameKey) continue;
        kinds.push_back({row.nameKey, row.description, row.example, row.create != nullptr, &row});
    }
    std::stable_sort(kinds.begin(), kinds.end(), [](const DeviceKind& a, const DeviceKind& b) {
        return a.row->formPosition < b.row->formPosition;
    });
    return kinds;
}

const std::vector<DeviceKind>& DeviceKinds() {
    static const std::vector<DeviceKind> kinds = ListedKinds();
    return kinds;
}

std::string NameForms() {
    std::string forms;
    for (const DeviceKind& kind : DeviceKinds()) {
        if (!forms.empty()) forms += ", ";
        forms += std::string(kind.marker) + " (" + kind.description + ", e.g. " + kind.example + ")";
    }
    return forms;
}

std::string BuiltKinds() {
    std::string built;
    for (const DeviceKind& kind : DeviceKinds()) {
        if (!kind.driverBuilt) continue;
        if (!built.empty()) built += ", ";
        built += kind.marker;
    }
    return built;
}

// The table entries are whole numbers, so the one fractional rate needs its own text; 125 simply
// becomes "125".
std::string RateText(uint16_t kbits) {
    constexpr uint16_t kShortened = 62;   // the table's 62 stands for 62.5
    return kbits == kShortened ? "62.5" : std::to_string(kbits);
}

std::string Rates(qbx::Chip chip) {
    std::string rates;
    for (uint16_t kbits : qbx::view::BitRates(chip)) {
        if (!rates.empty()) rates += ", ";
        rates += RateText(kbits);
    }
    return rates;
}


std::string NoDriver(const char* name, const DeviceKind* kind, const CCANDevice& device) {
    if (!kind) {
        const std::string hint = InterfaceNameHint(name, ProbeCanInterfaces());
        if (!hint.empty()) return hint;
        return std::string("'") + name + "' chooses no driver: a device name contains one of " + NameForms() +
               "; `qbx list` shows the devices present";
    }
    if (!kind->driverBuilt)
        return std::string("the ") + kind->marker + " driver (" + kind->description +
               ") is not built into this library; built: " + BuiltKinds();
    if (!device.driver)   // a built kind whose name fields choose no driver (NAME:TEXT without a number)
        return std::string("'") + name + "' names " + Article(kind->description) + kind->description +
               " in a form that chooses no driver (a second ':' field needs a third: NAME:TEXT:NUMBER)";

    return "";
}

std::string RefusedRate(const DeviceKind* kind, const BusOptions& bus) {
    std::string asked = bus.isMacro ? "the bit-rate macro" : std::to_string(bus.bitRate) + " kbit/s";
    if (!kind || kind->row->chip == qbx::Chip::kNone) return "the device refuses " + asked;
    std::string rates = Rates(kind->row->chip);
    return "the device refuses " + asked + "; its bit-rate table has " + rates +
           " kbit/s (or give --macro 0xNNNN with the bus-timing register bytes)";
}

// The one cause of `code` that applies, for the failure's first line; "" to
// give the result code's general meaning.
const char* FailureCause(long code, const DeviceKind* kind, const CCANDevice& device) {
    if (code == QBX_E_NOT_OPEN) {
        if (!kind) return "no driver for this name";
        if (!kind->driverBuilt) return "this library has no driver of this kind";
        if (!device.driver) return "the name's form chooses no driver";
    }
    if (code == QBX_E_OPEN_FAILED && kind)
        return std::strcmp(kind->marker, "vikobox") == 0 ? "opening the USB adapter failed" : "opening the device failed";
    return "";
}

}  // namespace

// "a " or "an " for a description.
std::string Article(const char* description) {
    // The test for an empty text is needed because strchr also finds the terminating zero and
    // would answer "an".
    return description[0] != '\0' && std::strchr("aeiou", description[0]) ? "an " : "a ";
}

const DeviceKind* FindDeviceKind(const char* name) {
    const qbx::DriverKind* chosen = name ? qbx::KindForName(name) : nullptr;
    if (!chosen || !chosen->nameKey) return nullptr;
    for (const DeviceKind& kind : DeviceKinds())
        if (kind.row == chosen) return &kind;
    return nullptr;
}

// Turns a result code into advice, using the device kind and, for a refused rate, the requested
// bus settings. An empty string means there is nothing to add to the plain failure message.
std::string ExplainFailure(const char* operation, long code, const char* name, const CCANDevice& device,
                           const BusOptions& bus) {
    const DeviceKind* kind = FindDeviceKind(name);
    if (code == QBX_E_NOT_OPEN) return NoDriver(name, kind, device);
    if (code == QBX_E_OPEN_FAILED && kind)
        return std::string("no ") + kind->description + " '" + name + "' could be opened; `qbx list` shows the devices present";
    // The same code can come from other operations, where it says nothing about the bit rate;
    // hence the check of the operation's name.
    if (code == QBX_E_INVALID_VALUE && std::strcmp(operation, "BusOn") == 0) return RefusedRate(kind, bus);
    if (code == QBX_E_USB_LIBRARY)
        return "the USB driver library could not be loaded (libqbxusb.so beside the library, or the "
               "file that QBX_LIBRARY_QBXUSB names)";
    return "";
}

bool CheckDeviceResult(const char* operation, long code, const char* given, const CCANDevice& device,
                       const BusOptions& bus) {
    if (Succeeded(code)) return true;
    // The name the device was opened under (a bare CAN interface name stands
    // for the interface kind's name).
    const std::string opened = given ? DeviceNameFor(given) : "";
    const char* name = given ? opened.c_str() : nullptr;
    const DeviceKind* kind = FindDeviceKind(name);
    const char* cause = FailureCause(code, kind, device);
    if (cause[0] != '\0') PrintFailure(operation, code, cause);
    else PrintFailure(operation, code);
    std::string explanation = ExplainFailure(operation, code, name, device, bus);
    if (!explanation.empty()) std::fprintf(stderr, "qbx: %s\n", explanation.c_str());
    // A CAN interface name whose kernel or interface is missing (not for a
    // name declared an emulated board: that one reaches no interface).
    const bool emulated = name && qbx::AnyEmulationDeclared() && qbx::ReadEmulationPlan().Find(name);
    const std::string missing =
        code == QBX_E_OPEN_FAILED && name && !emulated ? MissingInterfaceHint(name, ProbeCanInterfaces()) : "";
    if (!missing.empty()) std::fprintf(stderr, "qbx: %s\n", missing.c_str());
    // A stand-in that knows why (a Linux CAN interface at another bit rate,
    // or down) says so, with the command that mends it.
    char problem[512];
    if (name && QBXDescribeDevice(name, QBX_DEVICE_TEXT_PROBLEM, problem, sizeof problem) == QBX_OK &&
        problem[0] != '\0')
        std::fprintf(stderr, "qbx: %s: %s\n", name, problem);
#if defined(__linux__)
    // The CAN interface driver knows why itself (a missing one is said above).
    const auto* own = dynamic_cast<const CSocketCanDevice*>(device.driver);
    if (own && code != QBX_E_OPEN_FAILED) {
        own->GetProblem(problem, sizeof problem);
        if (problem[0] != '\0') std::fprintf(stderr, "qbx: %s: %s\n", name, problem);
    }
#endif
    return false;
}

double BitsPerSecond(const BusOptions& bus) { return RateBitsPerSecond(bus.bitRate, bus.isMacro); }

}  // namespace qbx::tool
