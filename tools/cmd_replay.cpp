// qbx replay FILE DEVICE: the frames of a candump log, sent with their original
// spacing (scaled by --speed), with progress on long logs and a summary.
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
#include "monitor_device.h"
#include "option_values.h"
#include "replay.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using Clock = std::chrono::steady_clock;

constexpr char kCommand[] = "replay";
constexpr double kMaxSpeed = 1e6;
constexpr uint32_t kMaxLoops = 1000000000;
constexpr std::chrono::seconds kProgressPeriod(2);

struct Options {
    char* file = nullptr;
    char* device = nullptr;
    BusOptions bus;
    ScreenOptions screen;
    ReplayOptions replay;
};

enum class Parsed { kRun, kHelp, kBad };

Taken TakeReplayOption(ArgReader& args, Options* options, std::string* error) {
    const char* value = nullptr;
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
    else if (!options->device) *error = "missing DEVICE";
    else if (FinishScreenOptions(&options->screen, error)) return Parsed::kRun;
    return Parsed::kBad;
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

bool Scan(const Options& options, std::FILE* in, LogScan* scan) {
    std::vector<std::string> problems;
    std::string error;
    bool ok = ScanReplayLog(in, options.file, options.replay.interface, scan, &problems, &error);
    for (const std::string& problem : problems) ReportProblem(problem);
    ReportMoreBadLines(options.file, *scan);
    if (!ok) std::fprintf(stderr, "qbx: %s: %s\n", options.file, error.c_str());
    return ok;
}

void PrintSummary(const Options& options, const ReplayCounts& counts, double seconds) {
    std::fprintf(stderr, "replayed %llu frames in %.2f s (%llu refused)%s\n",
                 static_cast<unsigned long long>(counts.sent), seconds,
                 static_cast<unsigned long long>(counts.refused), counts.stopped ? ", stopped" : "");
    const SkipCounts& skipped = counts.skipped;
    std::fprintf(stderr, "skipped: %llu unreadable lines, %llu CAN FD frames, %llu error frames, "
                 "%llu frames of other interfaces\n",
                 static_cast<unsigned long long>(skipped.badLines), static_cast<unsigned long long>(skipped.fdFrames),
                 static_cast<unsigned long long>(skipped.errorFrames),
                 static_cast<unsigned long long>(skipped.otherInterfaces));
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
    explicit Progress(uint64_t total) : total_(total), next_(Clock::now() + kProgressPeriod) {}
    void operator()(const ReplayCounts& counts) {
        if (Clock::now() < next_) return;
        next_ = Clock::now() + kProgressPeriod;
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

// The replay proper, from a file scanned before or from a pipe as it comes.
ReplayCounts Play(const Options& options, const LogInput& input, LogScan* scan, ReplayTarget& target,
                  std::string* error) {
    ClockPacer pacer;
    Progress progress(input.once ? 0 : TotalFrames(scan->frames, options.replay.loops));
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

int Replay(const Options& options) {
    const LogInput input = OpenLog(options);
    LogScan scan;
    if (!input.file || (!input.once && !Scan(options, input.file.get(), &scan))) return kExitFailure;
    InstallStopHandlers();
    WarnAboutConfiguration(options.device);
    LineOutput output(stdout);
    SentFramePrinter printer(&output, options.device, options.screen);
    MonitorDevice device(options.device, &printer);
    const SendingDevice sending = StartSending(device, options.device, options.bus);
    if (!sending.started) return kExitFailure;
    DeviceReplayTarget target(device, !sending.drivesBus);
    std::string error;
    Clock::time_point start = Clock::now();
    ReplayCounts counts = Play(options, input, &scan, target, &error);
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool ok = StopSending(device, sending);
    output.Close();
    device.StopDevice();
    PrintSummary(options, counts, seconds);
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
