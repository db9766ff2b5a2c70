// qbx monitor DEVICE: every frame and error report as a line (the library's
// text, candump's screen form or JSON) and optionally into a log file, until
// --duration ends or a signal arrives; then the counters on standard error.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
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
    char* device = nullptr;
    BusOptions bus;
    FrameFilter filter;
    bool quotaGiven = false;
    unsigned char quota = 0;
    bool listenOnly = false;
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
    if (taken == Taken::kNo) taken = TakeMonitorOption(args, options, error);
    if (taken == Taken::kNo) taken = TakeOutputOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption() || options->device) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    options->device = args.TakePositional();
    return Taken::kYes;
}

bool EndsWith(const std::string& text, const char* end) {
    size_t length = std::strlen(end);
    return text.size() > length && text.compare(text.size() - length, length, end) == 0;
}

// The log format from --log-format, else from the file name's extension.
bool ChooseLogFormat(MonitorOptions* options, std::string* error) {
    if (!options->logPath) {
        if (options->logFormat == LogFormat::kNone) return true;
        *error = "--log-format needs --log FILE";
        return false;
    }
    if (options->logFormat != LogFormat::kNone) return true;
    std::string path = options->logPath;
    if (EndsWith(path, ".log")) options->logFormat = LogFormat::kCandump;
    else if (EndsWith(path, ".pcap")) options->logFormat = LogFormat::kPcap;
    if (options->logFormat != LogFormat::kNone) return true;
    *error = "cannot tell the log format of '" + path +
             "': name it .log (candump) or .pcap, or give --log-format candump|pcap";
    return false;
}

bool CheckCombination(MonitorOptions* options, std::string* error) {
    return FinishScreenOptions(&options->screen, error) && ChooseLogFormat(options, error);
}

Parsed ParseArguments(int argc, char** argv, MonitorOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (!options->device) {
        *error = "missing DEVICE";
        return Parsed::kBad;
    }
    return CheckCombination(options, error) ? Parsed::kRun : Parsed::kBad;
}

// Listen-only, where the device has the mode.
bool ListenOnly(MonitorDevice& device, const MonitorOptions& options) {
    if (!options.listenOnly) return true;
    const long result = device.SetListenOnlyMode(1);
    if (result == QBX_E_NOT_SUPPORTED) {
        const DeviceKind* kind = FindDeviceKind(options.device);
        std::fprintf(stderr, "qbx: %s: %s%s has no listen-only mode\n", options.device,
                     kind ? "the " : "the device", kind ? kind->description : "");
        return false;
    }
    return CheckResult("SetListenOnlyMode", result);
}

// Listen-only, filter rules and quota, between Setup and BusOn.
bool ConfigureDevice(MonitorDevice& device, const DeviceFilter& filter, const MonitorOptions& options) {
    if (!ListenOnly(device, options) || !filter.Load(device)) return false;
    return !options.quotaGiven ||
           CheckResult("SetDeviceBErrQuota", device.SetDeviceBErrQuota(options.quota));
}

// The counters of the device and of the recorder, on standard error.
bool PrintSummary(MonitorDevice& device, const MonitorRecorder& recorder, const MonitorOptions& options,
                  double seconds) {
    __deviceStatus status = {};
    bool ok = CheckResult("GetDeviceStatus", device.GetDeviceStatus(&status));
    RecorderCounts counts = recorder.Counts();
    if (ok) std::fprintf(stderr, "%s\n", FormatStatusSummary(status).c_str());
    std::fprintf(stderr, "error reports: %llu\n", static_cast<unsigned long long>(counts.errorReports));
    double bitsPerSecond = BitsPerSecond(options.bus);
    std::fprintf(stderr, "%llu frames in %.2f s: %.1f frames/s, bus load %.2f %% at %.1f kbit/s\n",
                 static_cast<unsigned long long>(counts.frames), seconds,
                 seconds > 0 ? static_cast<double>(counts.frames) / seconds : 0.0,
                 qbx::log::BusLoadPercent(counts.bits, seconds, bitsPerSecond), bitsPerSecond / 1000.0);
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
    else writer->reset(new qbx::log::CandumpLogWriter(*file, options.device));
    return true;
}

bool CloseLog(const MonitorOptions& options, std::FILE* file, MonitorRecorder& recorder) {
    if (!file) return true;
    bool ok = recorder.FlushLog();
    ok = std::fclose(file) == 0 && ok;
    if (!ok) std::fprintf(stderr, "qbx: writing the log file '%s' failed\n", options.logPath);
    return ok;
}

// Waits for the end of the run, flushing the log at least once a second.
bool RunUntilStopped(double duration, MonitorRecorder& recorder) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        double slice = kLogFlushSeconds;
        if (duration > 0) {
            double left = duration - std::chrono::duration<double>(Clock::now() - start).count();
            if (left <= 0) break;
            if (left < slice) slice = left;
        }
        if (WaitForStop(slice)) break;
        if (!recorder.FlushLog()) return false;
    }
    return recorder.FlushLog();
}

bool StartDevice(MonitorDevice& device, const DeviceFilter& filter, const MonitorOptions& options) {
    const BusOptions& bus = options.bus;
    return CheckDeviceResult("Setup", device.Setup(bus.echo ? QBX_SETUP_ECHO : 0), options.device, device, bus) &&
           ConfigureDevice(device, filter, options) &&
           CheckDeviceResult("BusOn", device.BusOn(bus.bitRate, bus.isMacro), options.device, device, bus);
}

int Monitor(const MonitorOptions& options) {
    InstallStopHandlers();
    WarnAboutConfiguration(options.device);
    std::FILE* logFile = nullptr;
    std::unique_ptr<qbx::log::FrameLogWriter> writer;
    if (!OpenLog(options, &logFile, &writer)) return kExitFailure;
    MonitorRecorder recorder(stdout, options.device, options.screen, std::move(writer));
    DeviceFilter filter(options.filter, &recorder);
    MonitorDevice device(options.device, &filter);
    const DeviceKind* kind = FindDeviceKind(device.GetDeviceName());
    if (kind && kind->driverBuilt && kind->row->sendOnly) {
        std::fprintf(stderr,
                     "qbx: %s is %s%s: the device only sends, it reports nothing to "
                     "monitor (send with: qbx send %s FRAME)\n",
                     device.GetDeviceName(), Article(kind->description).c_str(), kind->description,
                     device.GetDeviceName());
        CloseLog(options, logFile, recorder);
        return kExitFailure;
    }
    if (!StartDevice(device, filter, options)) {
        CloseLog(options, logFile, recorder);
        return kExitFailure;
    }
    auto start = std::chrono::steady_clock::now();
    bool ok = RunUntilStopped(options.duration, recorder);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ok = CheckResult("BusOff", device.BusOff()) && ok;
    recorder.Close();
    ok = CloseLog(options, logFile, recorder) && ok;
    ok = PrintSummary(device, recorder, options, seconds) && ok;
    ok = !recorder.Counts().screenFailed && ok;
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
    if (!ChooseBusRate(options.device, &options.bus, &error)) {
        std::fprintf(stderr, "qbx: %s: %s\n", options.device, error.c_str());
        return kExitFailure;
    }
    return Monitor(options);
}
