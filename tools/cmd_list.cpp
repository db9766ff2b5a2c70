// qbx list: the devices that CCANDevice::GetDeviceNames finds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qbxl2/can_device.h>
#include <qbxl2/device_namespace.h>
#include <qbxl2/result_codes.h>

#include "commands.h"
#include "facade/tool_view.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

constexpr int kMaxDevices = 64;
constexpr unsigned long kNoDemoDevices = 0x2;   // GetDeviceNames: leave out the simulated devices
constexpr int kNameColumnWidth = 12;

void PrintDevices(const __devNameStringsWithDesc* list, int count) {
    int printed = 0;
    for (int i = 0; i < count; ++i) {
        const __devNameStringsWithDesc& entry = list[i];
        if (entry.name[0] == '\0') continue;
        // The entries are fixed 64-character fields: never read past them.
        std::printf("%-*.*s %.*s", kNameColumnWidth, static_cast<int>(sizeof entry.name),
                    entry.name, static_cast<int>(sizeof entry.description), entry.description);
        // What stands behind the name where the stand-in says (a Linux CAN
        // interface: "SocketCAN can0").
        char name[sizeof entry.name + 1] = {};
        std::memcpy(name, entry.name, sizeof entry.name);
        char what[128];
        if (QBXDescribeDevice(name, QBX_DEVICE_TEXT_WHAT, what, sizeof what) == QBX_OK) {
            std::printf(" (%s)", what);
        }
        std::putchar('\n');
        ++printed;
    }
    if (printed == 0) std::fputs("no devices found\n", stderr);
}

// The QBX_USB_PORTS entries that are no adapters, with the reason, as
// libqbxusb tells them (another D2XX library does not: nothing is said).
void NoteSkippedUsbPorts() {
    if (std::getenv("QBX_USB_PORTS") == nullptr) return;
    const std::string lines = qbx::view::SkippedUsbPorts();
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = lines.substr(start, end - start);
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::fprintf(stderr, "qbx: QBX_USB_PORTS entry '%s' is no USB adapter: %s\n",
                     Printable(line.substr(0, tab)).c_str(), Printable(line.substr(tab + 1)).c_str());
    }
}

}  // namespace

int RunListCommand(int argc, char** argv) {
    ArgReader args(argc, argv);
    unsigned long flags = 0;
    while (!args.Done()) {
        if (TakeHelp(args)) {
            PrintUsage(stdout, "list");
            return kExitOk;
        }
        if (args.TakeFlag("--no-demo")) {
            flags |= kNoDemoDevices;
            continue;
        }
        return UsageError("list", UnexpectedArgument(args.Current()));
    }
    // GetDeviceNames clears every entry first; the free ones keep an empty name.
    __devNameStringsWithDesc list[kMaxDevices] = {};
    CCANDevice::GetDeviceNames(list, kMaxDevices, flags);
    PrintDevices(list, kMaxDevices);
    std::fflush(stdout);
    NoteSkippedUsbPorts();
    return kExitOk;
}
