// Hints about Linux CAN interface names.
#include "can_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "facade/tool_view.h"

namespace qbx::tool {

namespace {

// The name prefixes that reach a Linux CAN interface (the kinds whose row says
// so), in the tool's order of name forms: the first is the one to suggest.
const std::vector<std::string>& InterfacePrefixes() {
    static const std::vector<std::string> prefixes = [] {
        std::vector<const DriverKind*> kinds;
        for (const DriverKind& kind : DriverKinds()) {
            if (kind.onCanInterfaces && kind.namePrefix) kinds.push_back(&kind);
        }
        std::stable_sort(kinds.begin(), kinds.end(),
                         [](const DriverKind* a, const DriverKind* b) { return a->formPosition < b->formPosition; });
        std::vector<std::string> names;
        for (const DriverKind* kind : kinds) names.emplace_back(kind->namePrefix);
        return names;
    }();
    return prefixes;
}

// "dpm_can0 and fcan_can0": the other prefixes with the interface name.
std::string OtherForms(const std::vector<std::string>& prefixes, const std::string& name) {
    std::string forms;
    for (size_t i = 1; i < prefixes.size(); ++i) {
        if (i > 1) forms += i + 1 == prefixes.size() ? " and " : ", ";
        forms += prefixes[i] + name;
    }
    return forms;
}
// The kernel's usual CAN interface names: one of these and a number.
constexpr const char* kInterfaceStems[] = {"can", "vcan", "vxcan", "slcan"};

#ifdef __linux__
const char kNoSupport[] =
    "this kernel has no CAN support (no CAN sockets: load the can and can_raw modules, e.g. "
    "modprobe can_raw)";
#else
const char kNoSupport[] = "this system has no Linux CAN interfaces (SocketCAN is Linux only)";
#endif
const char kNoInterface[] =
    "this machine has no CAN interface (`ip link show type can` lists them; a virtual bus: "
    "ip link add dev vcan0 type vcan && ip link set vcan0 up)";

bool AllDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

bool LooksLikeInterface(const std::string& name) {
    for (const char* stem : kInterfaceStems) {
        const size_t length = std::strlen(stem);
        if (name.compare(0, length, stem) == 0 && AllDigits(name.substr(length))) return true;
    }
    return false;
}

bool Known(const std::string& name, const CanInterfaceView& view) {
    return std::find(view.interfaces.begin(), view.interfaces.end(), name) != view.interfaces.end();
}

std::string InterfaceList(const CanInterfaceView& view) {
    std::string list;
    for (const std::string& name : view.interfaces) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Why the interface `interfaceName` cannot be reached, or "" when it is there.
std::string InterfaceProblem(const std::string& interfaceName, const CanInterfaceView& view) {
    if (!view.supported) return kNoSupport;
    if (view.interfaces.empty()) return kNoInterface;
    if (Known(interfaceName, view)) return "";
    return "there is no CAN interface '" + interfaceName + "'; the CAN interfaces here: " + InterfaceList(view);
}

}  // namespace

CanInterfaceView ProbeCanInterfaces() {
    CanInterfaceView view;
    view.supported = view::CanSocketsAvailable();
    view.interfaces = view::CanInterfaceNames();
    return view;
}

std::string InterfaceNameHint(const std::string& name, const CanInterfaceView& view) {
    const std::vector<std::string>& prefixes = InterfacePrefixes();
    if (prefixes.empty() || (!Known(name, view) && !LooksLikeInterface(name))) return "";
    const std::string others = OtherForms(prefixes, name);
    const std::string answer = "'" + name + "' is a CAN interface name; its device name is " + prefixes[0] + name +
                               " (qbx monitor " + prefixes[0] + name +
                               (others.empty() ? "" : "; " + others + (prefixes.size() > 2 ? " reach" : " reaches") + " it too") + ")";
    const std::string problem = InterfaceProblem(name, view);
    return problem.empty() ? answer : answer + "; but " + problem;
}

namespace {

// The CAN interface kind, where the library builds it.
const DriverKind* InterfaceKind() {
    for (const DriverKind& kind : DriverKinds()) {
        if (kind.namesInterface && kind.create && kind.namePrefix) return &kind;
    }
    return nullptr;
}

}  // namespace

std::string DeviceNameFor(const std::string& name, const CanInterfaceView& view) {
    const DriverKind* kind = InterfaceKind();
    if (!kind || KindForName(name.c_str()) || (!Known(name, view) && !LooksLikeInterface(name))) return name;
    return kind->namePrefix + name;
}

std::string DeviceNameFor(const char* name) {
    if (!name) return "";
    if (KindForName(name) || !InterfaceKind()) return name;
    return DeviceNameFor(std::string(name), ProbeCanInterfaces());
}

std::string MissingInterfaceHint(const std::string& name, const CanInterfaceView& view) {
    // A name of the CAN interface kind: the interface after its prefix.
    if (const DriverKind* kind = InterfaceKind()) {
        const std::string prefix = kind->namePrefix;
        if (name.compare(0, prefix.size(), prefix) == 0 && name.size() > prefix.size()) {
            return InterfaceProblem(name.substr(prefix.size()), view);
        }
    }
    for (const std::string& prefix : InterfacePrefixes()) {
        const size_t length = prefix.size();
        if (name.compare(0, length, prefix) != 0 || name.size() == length) continue;
        const std::string suffix = name.substr(length);
        // A numbered name (prefix and digits) stands for a board or the n-th interface.
        if (AllDigits(suffix)) return view.supported && !view.interfaces.empty() ? "" : InterfaceProblem("", view);
        return InterfaceProblem(suffix, view);
    }
    return "";
}

}  // namespace qbx::tool
