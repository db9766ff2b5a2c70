// qbx replay FILE DEVICE: the frames of a candump log, sent with their original
// spacing (scaled by --speed), with progress on long logs and a summary.
// qbx replay FILE --map IF=DEVICE...: each frame of interface IF to DEVICE, so
// that a log of several interfaces plays onto several devices.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <qbxl2/can_device.h>

#include "commands.h"
#include "config_warnings.h"
#include "device_kinds.h"
#include "log/candump_log.h"
#include "monitor_device.h"
#include "option_values.h"
#include "replay.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using Clock = std::chrono::steady_clock;

// Replays a recorded CAN log on a device. The arguments are gathered into one options value, the
// log is read completely into memory, and only then is the device opened and the frames handed to
// ReplayFrames with a sending target, a pacer and a progress callback. Frame output goes to
// standard output; problems, progress and the closing summary go to standard error. The exit
// status reports failure when the log cannot be loaded, sending cannot start or stop properly, or
// a frame was refused.
constexpr char kCommand[] = "replay";
constexpr double kMaxSpeed = 1e6;
constexpr uint32_t kMaxLoops = 1000000000;
constexpr std::chrono::seconds kProgressPeriod(2);

// One --map: a log interface and the device its frames go to.
struct Mapping {
    std::string interface;
    std::string device;
    std::string text;   // as given, for messages
};

struct Options {
    char* file = nullptr;
    char* device = nullptr;
    std::vector<Mapping> maps;
    BusOptions bus;
    ScreenOptions screen;
    ReplayOptions replay;               // replay.mapped: the maps' interfaces
    std::vector<std::string> devices;   // DEVICE, or each mapped device once
    std::vector<size_t> routes;         // per replayed interface: its device's index
};

enum class Parsed { kRun, kHelp, kBad };

// --map INTERFACE=DEVICE: refused without '=' or a side, for an interface
// name no candump log can hold, a device name that chooses no driver, or an
// interface mapped before.
bool TakeMap(const char* value, Options* options, std::string* error) {
    if (!value) {
        *error = "option --map needs a value";
        return false;
    }
    const std::string text = Printable(value);
    const char* equals = std::strchr(value, '=');
    if (!equals || equals == value || equals[1] == '\0') {
        *error = "bad value '" + text + "' for --map (INTERFACE=DEVICE: the log's interface and the device "
                 "its frames go to, e.g. can0=mpcan_can1)";
        return false;
    }
    Mapping mapping{std::string(value, equals), equals + 1, text};
    if (!qbx::log::IsInterfaceName(mapping.interface)) {
        *error = "bad value '" + text + "' for --map ('" + Printable(mapping.interface) +
                 "' is no interface name of a candump log)";
        return false;
    }
    if (!FindDeviceKind(mapping.device.c_str())) {
        *error = "unknown device '" + Printable(mapping.device) + "' in --map " + text +
                 " (`qbx list` shows the devices present)";
        return false;
    }
    for (const Mapping& earlier : options->maps)
        if (earlier.interface == mapping.interface) {
            *error = "interface '" + mapping.interface + "' is mapped twice (--map " + earlier.text + " and --map " +
                     text + ")";
            return false;
        }
    options->maps.push_back(std::move(mapping));
    return true;
}

Taken TakeReplayOption(ArgReader& args, Options* options, std::string* error) {
    const char* value = nullptr;
    if (args.TakeValue("--map", &value)) return TakeMap(value, options, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeFlag("--no-timing")) {
        options->replay.timing = false;
        return Taken::kYes;
    }
    if (args.TakeValue("--speed", &value)) {
        if (value && ParseSeconds(value, kMaxSpeed, &options->replay.speed)) return Taken::kYes;
        *error = std::string("bad value '") + (value ? value : "") + "' for --speed (a factor above 0, e.g. 2 or 0.5)";
        return Taken::kBad;
    }
    if (args.TakeValue("--loop", &value))
        return NumberValue("--loop", value, kMaxLoops, &options->replay.loops, error) ? Taken::kYes : Taken::kBad;
    if (args.TakeValue("--interface", &value)) {
        if (value && *value) {
            options->replay.interface = value;
            return Taken::kYes;
        }
        *error = "option --interface needs a name";
        return Taken::kBad;
    }
    return Taken::kNo;
}

Taken TakeArgument(ArgReader& args, Options* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeScreenOption(args, &options->screen, error);
    if (taken == Taken::kNo) taken = TakeReplayOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption() || options->device) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    (options->file ? options->device : options->file) = args.TakePositional();
    return Taken::kYes;
}

Parsed ParseArguments(int argc, char** argv, Options* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (!options->file) *error = "missing FILE";
    else if (!options->device && options->maps.empty()) *error = "missing DEVICE (or --map INTERFACE=DEVICE)";
    else if (options->device && !options->maps.empty()) *error = "give either DEVICE or --map INTERFACE=DEVICE";
    else if (!options->maps.empty() && !options->replay.interface.empty())
        *error = "give either --interface or --map (the mapping chooses the interfaces)";
    else if (FinishScreenOptions(&options->screen, error)) return Parsed::kRun;
    return Parsed::kBad;
}

// The devices and which interface goes to which: DEVICE for the one
// interface, or each mapped device once (several interfaces may share one).
void ChooseDevices(Options* options) {
    if (options->maps.empty()) {
        options->devices.push_back(options->device);
        options->routes.push_back(0);
        return;
    }
    for (const Mapping& mapping : options->maps) {
        options->replay.mapped.push_back(mapping.interface);
        auto found = std::find(options->devices.begin(), options->devices.end(), mapping.device);
        options->routes.push_back(static_cast<size_t>(found - options->devices.begin()));
        if (found == options->devices.end()) options->devices.push_back(mapping.device);
    }
}

// Closes the log file when the command ends.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFile = std::unique_ptr<std::FILE, FileCloser>;

// The log, open at its start. `once`: not a regular file (a pipe), read once
// as it comes.
struct LogInput {
    LogFile file;
    bool once = false;
};

// Opens the log; an empty file (reported) when it cannot be read, or is no
// candump log, or is read once and asked to loop.
LogInput OpenLog(const Options& options) {
    const char* path = options.file;
    std::error_code ignored;
    const std::filesystem::file_status status = std::filesystem::status(path, ignored);
    LogInput input;
    if (std::filesystem::is_directory(status)) {
        std::fprintf(stderr, "qbx: %s: is a directory\n", path);
        return input;
    }
    input.once = std::filesystem::exists(status) && !std::filesystem::is_regular_file(status);
    if (input.once && options.replay.loops != 1) {
        std::fprintf(stderr, "qbx: %s: is not a regular file: it is read once, so --loop cannot repeat it\n", path);
        return input;
    }
    input.file.reset(std::fopen(path, "rb"));
    if (!input.file) {
        std::fprintf(stderr, "qbx: cannot read '%s': %s\n", path, std::strerror(errno));
        return input;
    }
    const std::string notALog = input.once ? "" : NotACandumpLog(input.file.get());
    if (notALog.empty()) return input;
    std::fprintf(stderr, "qbx: %s: %s\n", path, notALog.c_str());
    input.file.reset();
    return input;
}

void ReportProblem(const std::string& problem) { std::fprintf(stderr, "qbx: %s (skipped)\n", problem.c_str()); }

void ReportMoreBadLines(const char* file, const LogScan& scan) {
    if (scan.skipped.badLines > kMaxReportedLines)
        std::fprintf(stderr, "qbx: %s: %llu more unreadable lines skipped\n", file,
                     static_cast<unsigned long long>(scan.skipped.badLines - kMaxReportedLines));
}

// A mapped interface the log holds no frames of is said, not refused.
void NoteEmptyMappings(const Options& options, const LogScan& scan) {
    for (size_t i = 0; i < options.maps.size() && i < scan.mappedFrames.size(); ++i)
        if (scan.mappedFrames[i] == 0)
            std::fprintf(stderr, "qbx: %s: the log holds no frames of interface '%s' to send (--map %s)\n",
                         options.file, options.maps[i].interface.c_str(), options.maps[i].text.c_str());
}

bool Scan(const Options& options, std::FILE* in, LogScan* scan) {
    std::vector<std::string> problems;
    std::string error;
    bool ok = ScanReplayLog(in, options.file, options.replay, scan, &problems, &error);
    for (const std::string& problem : problems) ReportProblem(problem);
    ReportMoreBadLines(options.file, *scan);
    if (!ok) std::fprintf(stderr, "qbx: %s: %s\n", options.file, error.c_str());
    else NoteEmptyMappings(options, *scan);
    return ok;
}

void PrintSummary(const Options& options, const ReplayCounts& counts, const MappedReplayTarget& target,
                  double seconds) {
    std::fprintf(stderr, "replayed %llu frames in %.2f s (%llu refused)%s\n",
                 static_cast<unsigned long long>(counts.sent), seconds,
                 static_cast<unsigned long long>(counts.refused), counts.stopped ? ", stopped" : "");
    for (size_t i = 0; i < options.maps.size(); ++i)
        std::fprintf(stderr, "%s: %llu frames to %s\n", options.maps[i].interface.c_str(),
                     static_cast<unsigned long long>(target.Taken(i)), Printable(options.maps[i].device).c_str());
    const SkipCounts& skipped = counts.skipped;
    std::fprintf(stderr, "skipped: %llu unreadable lines, %llu CAN FD frames, %llu error frames, "
                 "%llu frames of %s interfaces\n",
                 static_cast<unsigned long long>(skipped.badLines), static_cast<unsigned long long>(skipped.fdFrames),
                 static_cast<unsigned long long>(skipped.errorFrames),
                 static_cast<unsigned long long>(skipped.otherInterfaces), options.maps.empty() ? "other" : "unmapped");
    if (counts.readFailed) std::fprintf(stderr, "qbx: %s: reading failed during the replay\n", options.file);
    if (counts.refused > 0) PrintFailure("Send", counts.firstRefusal);
    std::fflush(stderr);
}

// Said once, when the first frame is due beyond the replay's clock.
void ReportDeadlineCut(const char* file, size_t line) {
    std::fprintf(stderr, "qbx: %s:%zu: this frame is due more than %s after the replay's start; it and the "
                 "frames after it go out %s after the start\n", file, line, kMaxReplayOffsetText,
                 kMaxReplayOffsetText);
    std::fflush(stderr);
}

// frames x loops, or 0 (unknown) when that does not fit.
uint64_t TotalFrames(uint64_t frames, uint32_t loops) {
    if (loops == 0 || frames > std::numeric_limits<uint64_t>::max() / loops) return 0;
    return frames * loops;
}

// "replay: N of M frames sent" every few seconds.
class Progress {
public:
    // The first report is due one full period after construction, so a replay shorter than two
    // seconds prints none.
    explicit Progress(uint64_t total) : total_(total), next_(Clock::now() + kProgressPeriod) {}
    void operator()(const ReplayCounts& counts) {
        if (Clock::now() < next_) return;
        // Counted from now rather than from the previous due time, so a long gap between calls
        // yields one line and not a burst of overdue ones.
        next_ = Clock::now() + kProgressPeriod;
        // The total is zero when the loop count is 0, and then there is no end to measure against.
        if (total_ > 0)
            std::fprintf(stderr, "replay: %llu of %llu frames sent\n", static_cast<unsigned long long>(counts.sent),
                         static_cast<unsigned long long>(total_));
        else
            std::fprintf(stderr, "replay: %llu frames sent\n", static_cast<unsigned long long>(counts.sent));
        std::fflush(stderr);
    }

private:
    uint64_t total_;
    Clock::time_point next_;
};

// The frames one loop sends: its FD frames too where a target carries FD (an
// estimate when only some of the mapped devices do).
uint64_t SentPerLoop(const LogScan& scan, ReplayTarget& target) {
    bool fd = false;
    for (size_t i = 0; i < std::max<size_t>(1, scan.mapped.size()); ++i) fd = fd || target.TakesFd(i);
    return scan.frames + (fd ? scan.fdFrames : 0);
}

// The replay proper, from a file scanned before or from a pipe as it comes.
ReplayCounts Play(const Options& options, const LogInput& input, LogScan* scan, ReplayTarget& target,
                  std::string* error) {
    ClockPacer pacer;
    Progress progress(input.once ? 0 : TotalFrames(SentPerLoop(*scan, target), options.replay.loops));
    ReplayReports reports;
    reports.progress = std::ref(progress);
    reports.deadlineCut = [&options](size_t line) { ReportDeadlineCut(options.file, line); };
    reports.problem = ReportProblem;
    if (!input.once) return ReplayFrames(input.file.get(), *scan, options.replay, target, pacer, reports);
    ReplayCounts counts =
        ReplayStream(input.file.get(), options.file, options.replay, target, pacer, reports, scan, error);
    ReportMoreBadLines(options.file, *scan);
    return counts;
}

// One device the replay sends to, with its echo printer and its target.
struct Sender {
    std::string name;
    std::unique_ptr<SentFramePrinter> printer;
    std::unique_ptr<MonitorDevice> device;
    SendingDevice sending;
    std::unique_ptr<DeviceReplayTarget> target;
};

// The devices' drivers, each printing its echo lines (with a device column
// when there are several).
std::vector<Sender> MakeSenders(Options& options, LineOutput& output) {
    std::vector<Sender> senders;
    const size_t column = DeviceColumnWidth(options.devices);
    for (std::string& name : options.devices) {
        Sender sender;
        sender.name = name;
        sender.printer = std::make_unique<SentFramePrinter>(&output, name, options.screen, column);
        sender.device = std::make_unique<MonitorDevice>(name.data(), sender.printer.get());
        senders.push_back(std::move(sender));
    }
    return senders;
}

// BusOff for each device started; false (reported) when one fails.
bool StopSenders(std::vector<Sender>& senders) {
    bool ok = true;
    for (Sender& sender : senders) {
        if (!sender.sending.started) continue;
        ok = StopSending(*sender.device, sender.sending) && ok;
        sender.sending.started = false;
    }
    return ok;
}

// Starts the devices in order. When one fails, the ones started before it are
// switched off again, so nothing stays open.
bool StartSenders(std::vector<Sender>& senders, const BusOptions& bus) {
    for (Sender& sender : senders) {
        sender.sending = StartSending(*sender.device, sender.name.c_str(), bus);
        if (sender.sending.started) {
            sender.target = std::make_unique<DeviceReplayTarget>(*sender.device, !sender.sending.drivesBus);
            continue;
        }
        if (senders.size() > 1)
            std::fprintf(stderr, "qbx: %s did not start: nothing is replayed, and the devices started before "
                         "it are switched off again\n", Printable(sender.name).c_str());
        StopSenders(senders);
        return false;
    }
    return true;
}

// Each replayed interface to its device's target.
std::vector<ReplayTarget*> Routes(const Options& options, const std::vector<Sender>& senders) {
    std::vector<ReplayTarget*> routes;
    for (size_t device : options.routes) routes.push_back(senders[device].target.get());
    return routes;
}

void StopDevices(std::vector<Sender>& senders) {
    for (Sender& sender : senders) sender.device->StopDevice();
}

// A replay that ran to its end without sending, because every frame was an
// FD frame for devices without FD.
bool NothingButFd(const ReplayCounts& counts) {
    return counts.sent == 0 && counts.refused == 0 && counts.skipped.fdFrames > 0 && !counts.stopped;
}

int Replay(Options& options) {
    ChooseDevices(&options);
    const LogInput input = OpenLog(options);
    LogScan scan;
    if (!input.file || (!input.once && !Scan(options, input.file.get(), &scan))) return kExitFailure;
    InstallStopHandlers();
    for (const std::string& device : options.devices) WarnAboutConfiguration(device.c_str());
    LineOutput output(stdout);
    std::vector<Sender> senders = MakeSenders(options, output);
    if (!StartSenders(senders, options.bus)) {
        StopDevices(senders);
        return kExitFailure;
    }
    MappedReplayTarget target(Routes(options, senders));
    std::string error;
    Clock::time_point start = Clock::now();
    ReplayCounts counts = Play(options, input, &scan, target, &error);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool ok = StopSenders(senders);
    output.Close();
    StopDevices(senders);
    PrintSummary(options, counts, target, seconds);
    if (error.empty() && NothingButFd(counts))
        error = "nothing was sent: the log's CAN FD frames need a device that carries CAN FD";
    if (!error.empty()) std::fprintf(stderr, "qbx: %s: %s\n", options.file, error.c_str());
    return ok && counts.refused == 0 && error.empty() && !output.Failed() ? kExitOk : kExitFailure;
}

}  // namespace

int RunReplayCommand(int argc, char** argv) {
    Options options;
    std::string error;
    switch (ParseArguments(argc, argv, &options, &error)) {
        case Parsed::kHelp:
            PrintUsage(stdout, kCommand);
            return kExitOk;
        case Parsed::kBad:
            return UsageError(kCommand, error);
        case Parsed::kRun:
            break;
    }
    return Replay(options);
}
