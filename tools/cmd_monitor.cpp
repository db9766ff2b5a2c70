// qbx monitor DEVICE...: every frame and error report of one or several
// devices as a line (the library's text, candump's screen form or JSON) and
// optionally into a log file, until --duration ends or a signal arrives; then
// the counters on standard error, per device and, for several, in total.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/device_codes.h>
#include <qbxl2/result_codes.h>

#include "commands.h"
#include "config_warnings.h"
#include "device_kinds.h"
#include "filter_rules.h"
#include "frame_filter.h"
#include "interface_rate.h"
#include "log/bus_load.h"
#include "log/candump_log.h"
#include "log/pcap_writer.h"
#include "monitor_device.h"
#include "option_values.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

constexpr uint32_t kMaxQuota = 0xFF;
constexpr double kMaxDurationSeconds = 1e8;
constexpr double kLogFlushSeconds = 1.0;           // the log reaches its file at least this often

enum class LogFormat { kNone, kCandump, kPcap };

struct MonitorOptions {
    std::vector<char*> devices;                    // each set up with the same options
    BusOptions bus;
    FrameFilter filter;                            // each device's, the same
    bool quotaGiven = false;
    unsigned char quota = 0;
    bool listenOnly = false;
    bool budgetGiven = false;
    uint32_t latencyBudgetUs = 0;                  // the drivers' latency budget
    double duration = 0;                           // 0: until a signal
    ScreenOptions screen;
    const char* logPath = nullptr;
    LogFormat logFormat = LogFormat::kNone;
};

enum class Parsed { kRun, kHelp, kBad };

constexpr NamedChoice kLogFormats[] = {
    {"candump", static_cast<int>(LogFormat::kCandump)},
    {"pcap", static_cast<int>(LogFormat::kPcap)},
};

// --output, --time, --log, --log-format, --quiet.
Taken TakeOutputOption(ArgReader& args, MonitorOptions* options, std::string* error) {
    const char* value = nullptr;
    int chosen = 0;
    if (args.TakeFlag("--quiet")) {
        options->screen.quiet = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--log-format", &value)) {
        if (!ChooseNamed(kLogFormats, "--log-format", value, &chosen, error)) return Taken::kBad;
        options->logFormat = static_cast<LogFormat>(chosen);
        return Taken::kYes;
    }
    if (args.TakeValue("--log", &value)) {
        if (value && *value) {
            options->logPath = value;
            return Taken::kYes;
        }
        *error = "option --log needs a file name";
        return Taken::kBad;
    }
    return TakeScreenOption(args, &options->screen, error);
}

// The monitor's own options; kNo when the current argument is none of them.
Taken TakeMonitorOption(ArgReader& args, MonitorOptions* options, std::string* error) {
    const char* value = nullptr;
    uint32_t number = 0;
    const Taken filter = TakeFilterOption(args, &options->filter, error);
    if (filter != Taken::kNo) return filter;
    if (args.TakeValue("--quota", &value)) {
        if (!NumberValue("--quota", value, kMaxQuota, &number, error)) return Taken::kBad;
        options->quota = static_cast<unsigned char>(number);
        options->quotaGiven = true;
        return Taken::kYes;
    }
    if (args.TakeFlag("--listen-only")) {
        options->listenOnly = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--latency-budget", &value)) {
        if (!NumberValue("--latency-budget", value, QBX_MAX_LATENCY_BUDGET_US, &number, error)) return Taken::kBad;
        options->latencyBudgetUs = number;
        options->budgetGiven = true;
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

// One argument: an option of any of the three groups, or a device name.
Taken TakeArgument(ArgReader& args, MonitorOptions* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeMonitorOption(args, options, error);
    if (taken == Taken::kNo) taken = TakeOutputOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption()) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    options->devices.push_back(args.TakePositional());
    return Taken::kYes;
}

// A name opens one device once in a process: given twice, the second open
// would fail after the first device is already on the bus.
bool CheckDevices(const MonitorOptions& options, std::string* error) {
    if (options.devices.empty()) {
        *error = "missing DEVICE";
        return false;
    }
    for (size_t i = 0; i < options.devices.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (std::strcmp(options.devices[i], options.devices[j]) == 0) {
                *error = std::string("device '") + Printable(options.devices[i]) +
                         "' is given twice (a device is opened once)";
                return false;
            }
    return true;
}

// The text must be longer than the ending, so a log named just ".log" gives no format. The
// comparison is case-sensitive: "trace.LOG" does not match either.
bool EndsWith(const std::string& text, const char* end) {
    size_t length = std::strlen(end);
    return text.size() > length && text.compare(text.size() - length, length, end) == 0;
}

// The log format from --log-format, else from the file name's extension.
bool ChooseLogFormat(MonitorOptions* options, std::string* error) {
    // On success with a log path, logFormat is no longer kNone. OpenLog depends on that, since it
    // treats everything but kPcap as candump.
    if (!options->logPath) {
        if (options->logFormat == LogFormat::kNone) return true;
        *error = "--log-format needs --log FILE";
        return false;
    }
    // An explicit format wins over the extension, so "--log x.pcap --log-format candump" writes
    // candump text.
    if (options->logFormat != LogFormat::kNone) return true;
    std::string path = options->logPath;
    if (EndsWith(path, ".log")) options->logFormat = LogFormat::kCandump;
    else if (EndsWith(path, ".pcap")) options->logFormat = LogFormat::kPcap;
    if (options->logFormat != LogFormat::kNone) return true;
    *error = "cannot tell the log format of '" + path +
             "': name it .log (candump) or .pcap, or give --log-format candump|pcap";
    return false;
}

// A pcap record of the SocketCAN link type has no field for the device.
bool CheckLogOfSeveral(const MonitorOptions& options, std::string* error) {
    if (options.devices.size() < 2 || options.logFormat != LogFormat::kPcap) return true;
    *error = "a pcap log cannot tell several devices apart: log them to a candump log (.log), "
             "whose records name their device";
    return false;
}

bool CheckCombination(MonitorOptions* options, std::string* error) {
    return FinishScreenOptions(&options->screen, error) && ChooseLogFormat(options, error) &&
           CheckLogOfSeveral(*options, error);
}

Parsed ParseArguments(int argc, char** argv, MonitorOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    return CheckDevices(*options, error) && CheckCombination(options, error) ? Parsed::kRun : Parsed::kBad;
}

// Listen-only, where the device has the mode.
bool ListenOnly(MonitorDevice& device, const char* name, const MonitorOptions& options) {
    if (!options.listenOnly) return true;
    const long result = device.SetListenOnlyMode(1);
    if (result == QBX_E_NOT_SUPPORTED) {
        const DeviceKind* kind = FindDeviceKind(name);
        std::fprintf(stderr, "qbx: %s: %s%s has no listen-only mode\n", Printable(name).c_str(),
                     kind ? "the " : "the device", kind ? kind->description : "");
        return false;
    }
    return CheckResult("SetListenOnlyMode", result);
}

// Listen-only, filter rules and quota, between Setup and BusOn.
bool ConfigureDevice(MonitorDevice& device, const char* name, const DeviceFilter& filter,
                     const MonitorOptions& options) {
    if (!ListenOnly(device, name, options) || !filter.Load(device)) return false;
    if (options.budgetGiven &&
        !CheckResult("SetLatencyBudget", device.SetLatencyBudget(options.latencyBudgetUs))) {
        return false;
    }
    return !options.quotaGiven ||
           CheckResult("SetDeviceBErrQuota", device.SetDeviceBErrQuota(options.quota));
}

// One device of the run: its name, its driver, and whether it went on the bus.
struct Monitored {
    const char* name;
    BusOptions bus;                         // on a CAN interface: its own rate unless one is given
    std::unique_ptr<DeviceFilter> filter;   // between the driver and the recorder
    std::unique_ptr<MonitorDevice> device;
    bool onBus = false;
};

// What starts a device's summary lines and operation names in messages:
// "NAME: " with several devices, nothing with one.
std::string DevicePrefix(const MonitorOptions& options, const char* name) {
    return options.devices.size() > 1 ? Printable(name) + ": " : "";
}

std::string Labelled(const MonitorOptions& options, const char* name, const char* operation) {
    return DevicePrefix(options, name) + operation;
}

// The counters of one device (with several, each line starts "NAME: ").
bool PrintDeviceSummary(const MonitorOptions& options, Monitored& monitored, const RecorderCounts& counts,
                        double seconds) {
    const std::string prefix = DevicePrefix(options, monitored.name);
    __deviceStatus status = {};
    bool ok = CheckResult(Labelled(options, monitored.name, "GetDeviceStatus").c_str(),
                          monitored.device->GetDeviceStatus(&status));
    if (ok) std::fprintf(stderr, "%s%s\n", prefix.c_str(), FormatStatusSummary(status).c_str());
    std::fprintf(stderr, "%serror reports: %llu\n", prefix.c_str(),
                 static_cast<unsigned long long>(counts.errorReports));
    double bitsPerSecond = BitsPerSecond(monitored.bus);
    std::fprintf(stderr, "%s%llu frames in %.2f s: %.1f frames/s, bus load %.2f %% at %.1f kbit/s\n",
                 prefix.c_str(), static_cast<unsigned long long>(counts.frames), seconds,
                 seconds > 0 ? static_cast<double>(counts.frames) / seconds : 0.0,
                 qbx::log::BusLoadPercent(counts.bits, seconds, bitsPerSecond), bitsPerSecond / 1000.0);
    return ok;
}

// The counters of each device and of the recorder, on standard error; with
// several devices also their sum.
bool PrintSummary(std::vector<Monitored>& devices, const MonitorRecorder& recorder, const MonitorOptions& options,
                  double seconds) {
    bool ok = true;
    for (size_t i = 0; i < devices.size(); ++i)
        ok = PrintDeviceSummary(options, devices[i], recorder.Counts(i), seconds) && ok;
    RecorderCounts counts = recorder.Counts();
    if (devices.size() > 1)
        std::fprintf(stderr, "all %zu devices: %llu frames, %llu error reports in %.2f s: %.1f frames/s\n",
                     devices.size(), static_cast<unsigned long long>(counts.frames),
                     static_cast<unsigned long long>(counts.errorReports), seconds,
                     seconds > 0 ? static_cast<double>(counts.frames) / seconds : 0.0);
    if (options.logPath && !counts.logFailed)
        std::fprintf(stderr, "log: %llu records in %s\n", static_cast<unsigned long long>(counts.logged),
                     options.logPath);
    std::fflush(stderr);
    return ok;
}

// The log file and its writer; false (reported) when the file cannot be made.
bool OpenLog(const MonitorOptions& options, std::FILE** file, std::unique_ptr<qbx::log::FrameLogWriter>* writer) {
    if (!options.logPath) return true;
    *file = std::fopen(options.logPath, "wb");
    if (!*file) {
        std::fprintf(stderr, "qbx: cannot write the log file '%s': %s\n", options.logPath, std::strerror(errno));
        return false;
    }
    if (options.logFormat == LogFormat::kPcap) writer->reset(new qbx::log::PcapWriter(*file));
    else writer->reset(new qbx::log::CandumpLogWriter(*file, options.devices.front()));
    return true;
}

bool CloseLog(const MonitorOptions& options, std::FILE* file, MonitorRecorder& recorder) {
    if (!file) return true;
    bool ok = recorder.FlushLog();
    // fclose stands on the left so that it runs even after a failed flush. Its own result counts
    // too, because buffered data may fail to reach the disk only at this point.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "qbx: writing the log file '%s' failed\n", options.logPath);
    return ok;
}

// Waits for the end of the run, flushing the log at least once a second.
bool RunUntilStopped(double duration, MonitorRecorder& recorder) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        // A duration of 2.5 gives waits of about 1, 1 and 0.5 seconds; a duration of 0 repeats
        // full slices until a stop signal. The remaining time is taken afresh from the start each
        // round, so small delays do not add up.
        double slice = kLogFlushSeconds;
        if (duration > 0) {
            double left = duration - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0) break;
            if (left < slice) slice = left;
        }
        if (WaitForStop(slice)) break;
        // A log that can no longer be written ends the run at once, even with time left.
        if (!recorder.FlushLog()) return false;
    }
    return recorder.FlushLog();
}

// Setup, the device's configuration and BusOn: the steps each device takes.
bool StartDevice(Monitored& monitored, const MonitorOptions& options) {
    const BusOptions& bus = monitored.bus;
    MonitorDevice& device = *monitored.device;
    const char* name = monitored.name;
    return CheckDeviceResult("Setup", device.Setup(bus.echo ? QBX_SETUP_ECHO : 0), name, device, bus) &&
           ConfigureDevice(device, name, *monitored.filter, options) &&
           CheckDeviceResult("BusOn", device.BusOn(bus.bitRate, bus.isMacro), name, device, bus);
}

// A device that only sends has nothing to monitor: said before it is opened.
bool RefuseSendOnly(MonitorDevice& device) {
    const DeviceKind* kind = FindDeviceKind(device.GetDeviceName());
    if (!kind || !kind->driverBuilt || !kind->row->sendOnly) return false;
    std::fprintf(stderr,
                 "qbx: %s is %s%s: the device only sends, it reports nothing to "
                 "monitor (send with: qbx send %s FRAME)\n",
                 device.GetDeviceName(), Article(kind->description).c_str(), kind->description,
                 device.GetDeviceName());
    return true;
}

// The devices' drivers, each reporting through its filter to its part of the
// recorder, each with its bus rate; false (reported) when a rate cannot be
// chosen (a CAN interface that is down, with no rate given).
bool MakeDevices(const MonitorOptions& options, MonitorRecorder& recorder, std::vector<Monitored>* devices) {
    for (size_t i = 0; i < options.devices.size(); ++i) {
        char* name = options.devices[i];
        Monitored monitored{name, options.bus, nullptr, nullptr};
        std::string error;
        if (!ChooseBusRate(name, &monitored.bus, &error)) {
            std::fprintf(stderr, "qbx: %s: %s\n", Printable(name).c_str(), error.c_str());
            return false;
        }
        monitored.filter = std::make_unique<DeviceFilter>(options.filter, recorder.Device(i));
        monitored.device = std::make_unique<MonitorDevice>(name, monitored.filter.get());
        devices->push_back(std::move(monitored));
    }
    return true;
}

// BusOff for each device on the bus; false (reported) when one fails.
bool SwitchOff(std::vector<Monitored>& devices, const MonitorOptions& options) {
    bool ok = true;
    for (Monitored& monitored : devices) {
        if (!monitored.onBus) continue;
        ok = CheckResult(Labelled(options, monitored.name, "BusOff").c_str(), monitored.device->BusOff()) && ok;
        monitored.onBus = false;
    }
    return ok;
}

void StopDevices(std::vector<Monitored>& devices) {
    for (Monitored& monitored : devices) monitored.device->StopDevice();
}

// Starts the devices in order. When one fails, the ones started before it are
// switched off and every device is stopped again, so nothing stays open.
bool StartDevices(std::vector<Monitored>& devices, const MonitorOptions& options) {
    for (Monitored& monitored : devices)
        if (RefuseSendOnly(*monitored.device)) return false;
    for (Monitored& monitored : devices) {
        monitored.onBus = StartDevice(monitored, options);
        if (monitored.onBus) continue;
        if (devices.size() > 1)
            std::fprintf(stderr, "qbx: %s did not start: the run ends, and the devices started before it "
                         "are switched off again\n", Printable(monitored.name).c_str());
        SwitchOff(devices, options);
        StopDevices(devices);
        return false;
    }
    return true;
}

std::vector<std::string> DeviceNames(const MonitorOptions& options) {
    return std::vector<std::string>(options.devices.begin(), options.devices.end());
}

int Monitor(const MonitorOptions& options) {
    InstallStopHandlers();
    for (const char* device : options.devices) WarnAboutConfiguration(device);
    std::FILE* logFile = nullptr;
    std::unique_ptr<qbx::log::FrameLogWriter> writer;
    if (!OpenLog(options, &logFile, &writer)) return kExitFailure;
    MonitorRecorder recorder(stdout, DeviceNames(options), options.screen, std::move(writer));
    std::vector<Monitored> devices;
    if (!MakeDevices(options, recorder, &devices) || !StartDevices(devices, options)) {
        recorder.Close();
        CloseLog(options, logFile, recorder);
        return kExitFailure;
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = RunUntilStopped(options.duration, recorder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ok = SwitchOff(devices, options) && ok;
    recorder.Close();
    ok = CloseLog(options, logFile, recorder) && ok;
    ok = PrintSummary(devices, recorder, options, seconds) && ok;
    ok = !recorder.Counts().screenFailed && ok;
    StopDevices(devices);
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
