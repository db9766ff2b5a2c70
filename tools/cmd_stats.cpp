// qbx stats DEVICE: a live per-identifier view of the bus, as cansniffer
// shows it, with the controller's state and the bus load. On a terminal the
// view is redrawn in place; otherwise (or with --plain) each refresh prints a
// snapshot in plain lines (stats_view.h).
#include <chrono>
#include <cstdio>
#include <string>

#include <qbxl2/can_device.h>

#include "commands.h"
#include "config_warnings.h"
#include "device_kinds.h"
#include "filter_rules.h"
#include "frame_filter.h"
#include "interface_rate.h"
#include "monitor_device.h"
#include "option_values.h"
#include "stats_recorder.h"
#include "stats_view.h"
#include "stop_signal.h"
#include "terminal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using Clock = std::chrono::steady_clock;

constexpr double kDefaultRefreshSeconds = 1.0;
constexpr double kMinRefreshSeconds = 0.05;
constexpr double kMaxRefreshSeconds = 3600;
constexpr double kMaxDurationSeconds = 1e8;

struct StatsOptions {
    char* device = nullptr;
    BusOptions bus;
    FrameFilter filters;
    double refresh = kDefaultRefreshSeconds;
    double duration = 0;                   // 0: until a signal
    bool plain = false;
};

enum class Parsed { kRun, kHelp, kBad };

// `range` names the values allowed, for the message.
bool TakeSeconds(const char* name, const char* value, double min, double max, const char* range,
                 double* seconds, std::string* error) {
    double parsed = 0;
    if (value && ParseSeconds(value, max, &parsed) && parsed >= min) {
        *seconds = parsed;
        return true;
    }
    *error = std::string("bad value '") + (value ? value : "") + "' for " + name + " (" + range + ")";
    return false;
}

// --refresh, --duration, --plain.
Taken TakeStatsOption(ArgReader& args, StatsOptions* options, std::string* error) {
    const char* value = nullptr;
    if (args.TakeFlag("--plain")) {
        options->plain = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--refresh", &value))
        return TakeSeconds("--refresh", value, kMinRefreshSeconds, kMaxRefreshSeconds,
                           "seconds from 0.05 to 3600, fractions allowed", &options->refresh, error)
                   ? Taken::kYes
                   : Taken::kBad;
    if (args.TakeValue("--duration", &value))
        return TakeSeconds("--duration", value, 0, kMaxDurationSeconds, "seconds above 0, fractions allowed",
                           &options->duration, error)
                   ? Taken::kYes
                   : Taken::kBad;
    return Taken::kNo;
}

Taken TakeArgument(ArgReader& args, StatsOptions* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeFilterOption(args, &options->filters, error);
    if (taken == Taken::kNo) taken = TakeStatsOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption() || options->device) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    options->device = args.TakePositional();
    return Taken::kYes;
}

Parsed ParseArguments(int argc, char** argv, StatsOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (!options->device) {
        *error = "missing DEVICE";
        return Parsed::kBad;
    }
    return Parsed::kRun;
}

// Where the snapshots go: the terminal, redrawn, or plain lines. Every write
// goes through WriteLine, so that a reader that goes away or a failed write
// ends the run as in the other commands.
class StatsOutput {
public:
    StatsOutput(std::FILE* out, ViewContext context, bool terminal)
        : out_(out), context_(std::move(context)), terminal_(terminal) {}

    void Begin() {
        if (terminal_) Write(kTerminalStart);
    }
    void Show(const StatsSnapshot& snapshot) {
        if (terminal_) {
            const TerminalSize size = SizeOfTerminal(out_);
            Write(TerminalScreen(snapshot, context_, size.rows, size.columns));
            return;
        }
        for (const std::string& line : PlainSnapshotLines(snapshot, context_))
            if (!Write(line)) return;
    }
    // The terminal as it was; the last view stays on the screen.
    void End() {
        if (terminal_) Write(kTerminalEnd);
    }
    bool Failed() const { return failed_; }

private:
    bool Write(const std::string& text) {
        if (closed_) return false;
        const LineWrite written = WriteLine(out_, text.c_str());
        closed_ = written != LineWrite::kOk;
        failed_ = failed_ || written == LineWrite::kFailed;
        return !closed_;
    }

    std::FILE* out_;
    ViewContext context_;
    bool terminal_;
    bool closed_ = false;
    bool failed_ = false;
};

// The recorder's snapshot with what the device's status says of its bus.
StatsSnapshot TakeSnapshot(CCANDevice& device, StatsRecorder& recorder) {
    StatsSnapshot snapshot = recorder.Snapshot();
    __deviceStatus status = {};
    snapshot.statusKnown = Succeeded(device.GetDeviceStatus(&status));
    snapshot.busUnavailable = status.busUnavailable != 0;
    return snapshot;
}

// A snapshot every refresh until --duration has passed or a stop is asked;
// the last one at the end.
void RunView(const StatsOptions& options, CCANDevice& device, StatsRecorder& recorder, StatsOutput& output) {
    const Clock::time_point start = Clock::now();
    const auto refresh = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.refresh));
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(options.duration));
    for (Clock::time_point next = start + refresh;; next += refresh) {
        const bool last = options.duration > 0 && next >= end;
        if (!SleepUntilUnlessStopped(last ? end : next) || last) break;
        output.Show(TakeSnapshot(device, recorder));
    }
    output.Show(TakeSnapshot(device, recorder));
}

bool StartDevice(MonitorDevice& device, const DeviceFilter& filter, const StatsOptions& options) {
    const BusOptions& bus = options.bus;
    return CheckDeviceResult("Setup", device.Setup(bus.echo ? QBX_SETUP_ECHO : 0), options.device, device, bus) &&
           filter.Load(device) &&
           CheckDeviceResult("BusOn", device.BusOn(bus.bitRate, bus.isMacro), options.device, device, bus);
}

int Stats(const StatsOptions& options) {
    InstallStopHandlers();
    WarnAboutConfiguration(options.device);
    StatsRecorder recorder;
    DeviceFilter filter(options.filters, &recorder);
    MonitorDevice device(options.device, &filter);
    const DeviceKind* kind = FindDeviceKind(device.GetDeviceName());
    if (kind && kind->driverBuilt && kind->row->sendOnly) {
        std::fprintf(stderr, "qbx: %s is %s%s: the device only sends, it reports nothing to count\n",
                     device.GetDeviceName(), Article(kind->description).c_str(), kind->description);
        return kExitFailure;
    }
    if (!StartDevice(device, filter, options)) return kExitFailure;
    const bool terminal = !options.plain && IsAnsiTerminal(stdout);
    StatsOutput output(stdout, ViewContext{device.GetDeviceName(), BitsPerSecond(options.bus)}, terminal);
    output.Begin();
    RunView(options, device, recorder, output);
    output.End();
    recorder.Close();
    bool ok = CheckResult("BusOff", device.BusOff());
    __deviceStatus status = {};
    if (CheckResult("GetDeviceStatus", device.GetDeviceStatus(&status)))
        std::fprintf(stderr, "%s\n", FormatStatusSummary(status).c_str());
    else
        ok = false;
    device.StopDevice();
    return ok && !output.Failed() ? kExitOk : kExitFailure;
}

}  // namespace

int RunStatsCommand(int argc, char** argv) {
    StatsOptions options;
    std::string error;
    switch (ParseArguments(argc, argv, &options, &error)) {
        case Parsed::kHelp:
            PrintUsage(stdout, "stats");
            return kExitOk;
        case Parsed::kBad:
            return UsageError("stats", error);
        case Parsed::kRun:
            break;
    }
    if (!ChooseBusRate(options.device, &options.bus, &error)) {
        std::fprintf(stderr, "qbx: %s: %s\n", options.device, error.c_str());
        return kExitFailure;
    }
    return Stats(options);
}
