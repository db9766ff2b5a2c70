// qbx monitor DEVICE: every frame and error report as a text line until
// --duration ends or a signal arrives, then the frame counters.
#include <cstdio>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>

#include "commands.h"
#include "monitor_device.h"
#include "option_values.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

constexpr uint32_t kMaxStandardBound = 0x800;      // one past the top standard identifier
constexpr uint32_t kMaxExtendedBound = 0x20000000; // one past the top extended identifier
constexpr uint32_t kMaxQuota = 0xFF;
constexpr double kMaxDurationSeconds = 1e8;
constexpr unsigned long kExtendedRules = 0x1;      // rule flags bit 0: the extended list

struct FilterRange {
    uint32_t lower;
    uint32_t upper;
    bool extended;
};

struct MonitorOptions {
    char* device = nullptr;
    BusOptions bus;
    DisplayOptions display;
    std::vector<FilterRange> filters;
    bool maskGiven = false;
    unsigned char defaultMask = 1;                 // the driver's own default
    bool quotaGiven = false;
    unsigned char quota = 0;
    double duration = 0;                           // 0: until a signal
};

enum class Parsed { kRun, kHelp, kBad };

bool TakeFilter(const char* name, const char* value, bool extended, MonitorOptions* options,
                std::string* error) {
    if (!value) {
        *error = std::string("option ") + name + " needs a value";
        return false;
    }
    FilterRange range{0, 0, extended};
    uint32_t max = extended ? kMaxExtendedBound : kMaxStandardBound;
    if (!ParseRange(value, max, &range.lower, &range.upper)) {
        char limit[16];
        std::snprintf(limit, sizeof limit, "0x%X", static_cast<unsigned>(max));
        *error = std::string("bad range '") + value + "' for " + name +
                 " (LOWER-UPPER, LOWER not above UPPER, at most " + limit + ")";
        return false;
    }
    options->filters.push_back(range);
    return true;
}

// The monitor's own options; kNo when the current argument is none of them.
Taken TakeMonitorOption(ArgReader& args, MonitorOptions* options, std::string* error) {
    const char* value = nullptr;
    uint32_t number = 0;
    if (args.TakeValue("--filter", &value))
        return TakeFilter("--filter", value, false, options, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--filter-ext", &value))
        return TakeFilter("--filter-ext", value, true, options, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--default-mask", &value)) {
        if (!NumberValue("--default-mask", value, 1, &number, error)) return Taken::kBad;
        options->defaultMask = static_cast<unsigned char>(number);
        options->maskGiven = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--quota", &value)) {
        if (!NumberValue("--quota", value, kMaxQuota, &number, error)) return Taken::kBad;
        options->quota = static_cast<unsigned char>(number);
        options->quotaGiven = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--duration", &value)) {
        if (value && ParseSeconds(value, kMaxDurationSeconds, &options->duration)) return Taken::kYes;
        *error = std::string("bad value '") + (value ? value : "") +
                 "' for --duration (seconds above 0, fractions allowed)";
        return Taken::kBad;
    }
    return Taken::kNo;
}

// One argument: an option of any of the three groups, or the device name.
Taken TakeArgument(ArgReader& args, MonitorOptions* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeDisplayOption(args, &options->display, error);
    if (taken == Taken::kNo) taken = TakeMonitorOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption() || options->device) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    options->device = args.TakePositional();
    return Taken::kYes;
}

Parsed ParseArguments(int argc, char** argv, MonitorOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (options->device) return Parsed::kRun;
    *error = "missing DEVICE";
    return Parsed::kBad;
}

// Filter rules, default mask and quota, between Setup and BusOn.
bool ConfigureDevice(MonitorDevice& device, const MonitorOptions& options) {
    // A rule states the exception to the default mask: action 0 under mask 1.
    unsigned long action = options.defaultMask == 1 ? 0 : 1;
    for (const FilterRange& range : options.filters) {
        char name[] = "qbx";
        long result = device.SetFilterRule(range.lower, range.upper, name, action,
                                           range.extended ? kExtendedRules : 0);
        if (!CheckResult("SetFilterRule", result)) return false;
    }
    if (options.maskGiven &&
        !CheckResult("SetDefaultFilterMask", device.SetDefaultFilterMask(options.defaultMask)))
        return false;
    return !options.quotaGiven ||
           CheckResult("SetDeviceBErrQuota", device.SetDeviceBErrQuota(options.quota));
}

bool PrintSummary(MonitorDevice& device, LineOutput& output) {
    __deviceStatus status = {};
    if (!CheckResult("GetDeviceStatus", device.GetDeviceStatus(&status))) return false;
    output.WriteFinal(FormatStatusSummary(status).c_str());
    std::string errors = "error reports: " + std::to_string(device.ErrorReports());
    output.WriteFinal(errors.c_str());
    return true;
}

int Monitor(const MonitorOptions& options) {
    InstallStopHandlers();
    LineOutput output(stdout);
    MonitorDevice device(options.device, &output, options.display, MonitorDevice::Shown::kEverything);
    if (device.deviceType == QBX_DEVICE_TYPE_FULLCAN) {   // FullCAN boards only send
        std::fprintf(stderr,
                     "qbx: %s is a FullCAN board: the device only sends, it reports nothing to "
                     "monitor (send with: qbx send %s FRAME)\n",
                     device.GetDeviceName(), device.GetDeviceName());
        return kExitFailure;
    }
    if (!CheckResult("Setup", device.Setup(options.bus.echo ? QBX_SETUP_ECHO : 0)) ||
        !ConfigureDevice(device, options) ||
        !CheckResult("BusOn", device.BusOn(options.bus.bitRate, options.bus.isMacro)))
        return kExitFailure;
    WaitForStop(options.duration);
    bool ok = CheckResult("BusOff", device.BusOff());
    output.Close();
    ok = PrintSummary(device, output) && ok;
    device.StopDevice();
    return ok ? kExitOk : kExitFailure;
}

}  // namespace

int RunMonitorCommand(int argc, char** argv) {
    MonitorOptions options;
    std::string error;
    switch (ParseArguments(argc, argv, &options, &error)) {
        case Parsed::kHelp:
            PrintUsage(stdout, "monitor");
            return kExitOk;
        case Parsed::kBad:
            return UsageError("monitor", error);
        case Parsed::kRun:
            break;
    }
    return Monitor(options);
}
