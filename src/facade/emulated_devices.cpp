// Reading and checking the declarations of emulated boards.
#include "facade/emulated_devices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>

#include "facade/driver_kinds.h"
#include "platform/config_store.h"

namespace qbx {

namespace {

constexpr char kBusValue[] = "bus";
constexpr char kBitRateValue[] = "bitrate";
constexpr char kFirmwareValue[] = "firmware";
constexpr char kVersionValue[] = "version";
constexpr char kDpmPrefix[] = "dpm_";
constexpr char kUsbPrefix[] = "vikobox";
constexpr int kMaxUsbAdapterNumber = 63;
constexpr size_t kMaxNameLength = 63;   // the device-name fields hold 64 bytes
constexpr uint32_t kBitRatesKbps[] = {10, 20, 50, 100, 125, 250, 500, 800, 1000};

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsBusName(const std::string& bus) {
    if (bus.empty() || bus.size() > kMaxNameLength) return false;
    return std::all_of(bus.begin(), bus.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '-' || c == '.';
    });
}

bool IsBitRate(uint32_t kbps) {
    return std::find(std::begin(kBitRatesKbps), std::end(kBitRatesKbps), kbps) != std::end(kBitRatesKbps);
}

// A rate in kbit/s from decimal digits only; 0 when it is none.
uint32_t ParseKbps(const std::string& text) {
    if (text.empty() || text.size() > 4) return 0;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    return uint32_t(std::strtoul(text.c_str(), nullptr, 10));
}

// "names begin with mpcan_, dpm_ or fcan_", from the rows that say `emulated`.
std::string EmulatedKindsText() {
    std::vector<std::string> prefixes;
    for (const DriverKind& kind : DriverKinds()) {
        if (kind.emulated && kind.namePrefix != nullptr) prefixes.push_back(kind.namePrefix);
    }
    std::string text = "names begin with ";
    for (size_t i = 0; i < prefixes.size(); ++i) {
        if (i > 0) text += i + 1 == prefixes.size() ? " or " : ", ";
        text += prefixes[i];
    }
    return text;
}

// Checks one declaration and adds it, or adds its problems.
void Add(EmulatedDevice device, EmulationPlan* plan) {
    const std::string where = device.source + ": ";
    bool ok = true;
    if (device.name.empty() || device.name.size() > kMaxNameLength) {
        plan->problems.push_back(where + "the device name is empty or longer than 63 characters");
        ok = false;
    } else {
        device.kind = KindForPrefix(device.name.c_str());
        if (device.kind == nullptr || !device.kind->emulated) {
            plan->problems.push_back(where + "'" + device.name + "' is no kind that can be emulated (" +
                                     EmulatedKindsText() + ")");
            ok = false;
        } else if (device.name.size() == std::strlen(device.kind->namePrefix)) {
            plan->problems.push_back(where + "'" + device.name + "' has nothing after its kind's prefix");
            ok = false;
        } else if (device.name.compare(0, std::strlen(kUsbPrefix), kUsbPrefix) == 0 &&
                   UsbAdapterNumber(device.name) < 0) {
            plan->problems.push_back(where + "'" + device.name +
                                     "': a USB adapter is vikobox and its adapter number (0 to 63, no leading zero)");
            ok = false;
        }
    }
    if (!IsBusName(device.bus)) {
        plan->problems.push_back(where + "bad bus name '" + device.bus +
                                 "' (letters, digits, '_', '-', '.'; at most 63)");
        ok = false;
    }
    if (ok) plan->devices.push_back(std::move(device));
}

std::string StringOf(const config::Value& value) {
    std::string text(value.data.begin(), value.data.end());
    return text.substr(0, text.find('\0'));
}

// The DPM board's firmware options of a stored declaration; false (with the
// problem added) when they are bad or given for another kind.
bool ReadFirmwareOptions(const config::Key& key, EmulatedDevice* device, EmulationPlan* plan) {
    const auto text = key.values.find(config::FoldCase(kFirmwareValue));
    const auto version = key.values.find(config::FoldCase(kVersionValue));
    if (text == key.values.end() && version == key.values.end()) return true;
    if (device->name.compare(0, std::strlen(kDpmPrefix), kDpmPrefix) != 0) {
        plan->problems.push_back(device->source + ": \"firmware\" and \"version\" are options of dpm_ boards only");
        return false;
    }
    if (text != key.values.end()) {
        if (text->second.type != config::kTypeString && text->second.type != config::kTypeExpandString) {
            plan->problems.push_back(device->source + ": \"firmware\" is no string");
            return false;
        }
        device->firmwareText = StringOf(text->second);
        if (device->firmwareText.size() > kMaxNameLength) {
            plan->problems.push_back(device->source + ": \"firmware\" is longer than 63 characters");
            return false;
        }
    }
    if (version != key.values.end() && !config::DwordOf(version->second, &device->firmwareVersion)) {
        plan->problems.push_back(device->source + ": \"version\" is no dword");
        return false;
    }
    return true;
}

}  // namespace

const EmulatedDevice* EmulationPlan::Find(const std::string& name) const {
    for (const EmulatedDevice& device : devices) {
        if (device.name == name) return &device;
    }
    return nullptr;
}

uint32_t EmulationPlan::BusRate(const std::string& bus) const {
    for (const EmulatedDevice& device : devices) {
        if (device.bus == bus && device.bitRateKbps != 0) return device.bitRateKbps;
    }
    return 0;
}

int UsbAdapterNumber(const std::string& name) {
    const size_t prefix = std::strlen(kUsbPrefix);
    if (name.compare(0, prefix, kUsbPrefix) != 0) return -1;
    const std::string digits = name.substr(prefix);
    if (digits.empty() || digits.size() > 2 || (digits.size() > 1 && digits[0] == '0')) return -1;
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
    const int number = std::atoi(digits.c_str());
    return number <= kMaxUsbAdapterNumber ? number : -1;
}

bool IsMulticastBus(const std::string& bus) {
    return bus == "udp" || bus == "udp4";
}

void ParseEmulateSetting(const std::string& text, EmulationPlan* plan) {
    size_t start = 0;
    for (int index = 1; start <= text.size(); ++index) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string entry = Trimmed(text.substr(start, end - start));
        start = end + 1;
        const std::string source = std::string(kEmulateVariable) + " entry " + std::to_string(index);
        if (entry.empty()) {
            if (end == text.size() && index > 1) break;   // a trailing comma
            plan->problems.push_back(source + ": empty (the form is NAME@BUS or NAME@BUS:KBITS)");
            continue;
        }
        const size_t at = entry.find('@');
        if (at == std::string::npos) {
            plan->problems.push_back(source + " '" + entry + "': no bus (the form is NAME@BUS or NAME@BUS:KBITS)");
            continue;
        }
        EmulatedDevice device;
        device.source = source + " '" + entry + "'";
        device.name = entry.substr(0, at);
        device.bus = entry.substr(at + 1);
        const size_t colon = device.bus.find(':');
        if (colon != std::string::npos) {
            const std::string rate = device.bus.substr(colon + 1);
            device.bus.resize(colon);
            device.bitRateKbps = ParseKbps(rate);
            if (!IsBitRate(device.bitRateKbps)) {
                plan->problems.push_back(device.source + ": bad bit rate '" + rate +
                                         "' (kbit/s: 10, 20, 50, 100, 125, 250, 500, 800 or 1000)");
                continue;
            }
        }
        Add(std::move(device), plan);
    }
}

void ReadStoredDeclarations(const std::vector<config::Key>& keys, EmulationPlan* plan) {
    for (const config::Key& key : keys) {
        EmulatedDevice device;
        device.name = key.path.substr(key.path.rfind('\\') + 1);
        device.source = "configuration key " + key.path;
        const auto bus = key.values.find(config::FoldCase(kBusValue));
        if (bus == key.values.end() ||
            (bus->second.type != config::kTypeString && bus->second.type != config::kTypeExpandString)) {
            plan->problems.push_back(device.source + ": no string value \"bus\"");
            continue;
        }
        device.bus = StringOf(bus->second);
        const auto rate = key.values.find(config::FoldCase(kBitRateValue));
        if (rate != key.values.end()) {
            uint32_t kbps = 0;
            if (!config::DwordOf(rate->second, &kbps) || !IsBitRate(kbps)) {
                plan->problems.push_back(device.source +
                                         ": \"bitrate\" is no dword of 10, 20, 50, 100, 125, 250, 500, 800 or 1000");
                continue;
            }
            device.bitRateKbps = kbps;
        }
        if (!ReadFirmwareOptions(key, &device, plan)) continue;
        Add(std::move(device), plan);
    }
}

void CheckPlan(EmulationPlan* plan) {
    std::map<std::string, const EmulatedDevice*> names;
    std::map<std::string, const EmulatedDevice*> rates;
    for (const EmulatedDevice& device : plan->devices) {
        const auto [first, added] = names.emplace(device.name, &device);
        if (!added) {
            plan->problems.push_back(device.source + ": '" + device.name + "' is declared twice (also in " +
                                     first->second->source + ")");
        }
        if (device.bitRateKbps == 0) continue;
        const auto [rate, fresh] = rates.emplace(device.bus, &device);
        if (!fresh && rate->second->bitRateKbps != device.bitRateKbps) {
            plan->problems.push_back(device.source + ": bus '" + device.bus + "' at " +
                                     std::to_string(device.bitRateKbps) + " kbit/s, but " + rate->second->source +
                                     " gives " + std::to_string(rate->second->bitRateKbps));
        }
    }
}

bool AnyEmulationDeclared() {
    const char* setting = std::getenv(kEmulateVariable);
    return (setting != nullptr && setting[0] != '\0') || config::KeyExists(kEmulatedKey);
}

EmulationPlan ReadEmulationPlan() {
    EmulationPlan plan;
    if (const char* setting = std::getenv(kEmulateVariable); setting != nullptr && setting[0] != '\0') {
        ParseEmulateSetting(setting, &plan);
    }
    ReadStoredDeclarations(config::SubKeysOf(kEmulatedKey), &plan);
    CheckPlan(&plan);
    return plan;
}

}  // namespace qbx
