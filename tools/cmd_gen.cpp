// qbx gen DEVICE: generated traffic as cangen makes it (frame_generator.h),
// a frame every --gap milliseconds, --count frames or until stopped; then a
// summary on standard error.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "commands.h"
#include "config_warnings.h"
#include "frame_generator.h"
#include "frame_syntax.h"
#include "monitor_device.h"
#include "option_values.h"
#include "replay.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kMaxCount = 1000000000;
constexpr double kMaxGapMs = 3600000;          // one hour
constexpr double kDefaultGapMs = 200;          // as cangen
constexpr uint32_t kMaxSeed = 0xFFFFFFFF;
constexpr uint64_t kMaxRefusedInARow = 100;    // then the device takes nothing more

struct GenOptions {
    char* device = nullptr;
    BusOptions bus;
    ScreenOptions screen;
    GeneratorSpec spec;
    const char* idText = nullptr;              // checked once --ext is known
    bool lenGiven = false;
    bool dataGiven = false;
    double gapMs = kDefaultGapMs;              // 0: back to back
    uint32_t count = 0;                        // 0: until stopped
    bool seedGiven = false;
};

enum class Parsed { kRun, kHelp, kBad };

std::string BadValue(const char* name, const char* value, const char* allowed) {
    return std::string("bad value '") + value + "' for " + name + " (" + allowed + ")";
}

// "r", "i" or something else (kFixed).
SequenceMode ModeOf(const char* value) {
    if (std::strcmp(value, "r") == 0) return SequenceMode::kRandom;
    if (std::strcmp(value, "i") == 0) return SequenceMode::kIncrement;
    return SequenceMode::kFixed;
}

bool TakeLength(const char* value, GenOptions* options, std::string* error) {
    options->spec.lenMode = ModeOf(value);
    options->lenGiven = true;
    if (options->spec.lenMode != SequenceMode::kFixed) return true;
    uint32_t len = 0;
    if (ParseNumber(value, CanFrame::kMaxData, &len)) {
        options->spec.len = static_cast<uint8_t>(len);
        return true;
    }
    *error = BadValue("--len", value, "0 to 8, r random, i incrementing");
    return false;
}

bool TakeData(const char* value, GenOptions* options, std::string* error) {
    GeneratorSpec& spec = options->spec;
    spec.dataMode = ModeOf(value);
    options->dataGiven = true;
    if (spec.dataMode != SequenceMode::kFixed) return true;
    CanFrame frame;
    std::string reason;
    if (!frame_syntax::ParseData(value, &frame, &reason)) {
        *error = BadValue("--data", value, "hex bytes as cansend takes them, r random, i counting") + ": " + reason;
        return false;
    }
    std::copy(frame.data, frame.data + frame.dlc, spec.data);
    spec.dataBytes = frame.dlc;
    return true;
}

// "0", "0.0", ".0" and the like: zeros with at most one point.
bool IsZero(const char* value) {
    return std::strspn(value, "0.") == std::strlen(value) && std::strchr(value, '0') &&
           std::strchr(value, '.') == std::strrchr(value, '.');
}

// Milliseconds, fractions allowed (0.2: 5000 frames a second), or 0 (which
// ParseSeconds, for values above 0, does not take).
bool TakeGap(const char* value, GenOptions* options, std::string* error) {
    if (!value) {
        *error = "option --gap needs a value";
        return false;
    }
    if (IsZero(value)) {
        options->gapMs = 0;
        return true;
    }
    if (ParseSeconds(value, kMaxGapMs, &options->gapMs)) return true;
    *error = BadValue("--gap", value, "milliseconds from 0 to 3600000, fractions allowed");
    return false;
}

Taken Result(bool ok) { return ok ? Taken::kYes : Taken::kBad; }

// The values of --id, --len, --data; kNo when the argument is none of them.
Taken TakeFrameOption(ArgReader& args, GenOptions* options, std::string* error) {
    const char* value = nullptr;
    for (const char* name : {"--id", "--len", "--data"}) {
        if (!args.TakeValue(name, &value)) continue;
        if (!value) {
            *error = std::string("option ") + name + " needs a value";
            return Taken::kBad;
        }
        if (std::strcmp(name, "--id") == 0) {
            options->idText = value;
            return Taken::kYes;
        }
        return Result(std::strcmp(name, "--len") == 0 ? TakeLength(value, options, error)
                                                      : TakeData(value, options, error));
    }
    return Taken::kNo;
}

Taken TakeGenOption(ArgReader& args, GenOptions* options, std::string* error) {
    const char* value = nullptr;
    uint32_t number = 0;
    if (args.TakeFlag("--ext")) {
        options->spec.ext = true;
        return Taken::kYes;
    }
    if (args.TakeFlag("--remote")) {
        options->spec.rtr = true;
        return Taken::kYes;
    }
    if (args.TakeValue("--gap", &value)) return Result(TakeGap(value, options, error));
    if (args.TakeValue("--count", &value)) return Result(NumberValue("--count", value, kMaxCount, &options->count, error));
    if (args.TakeValue("--seed", &value)) {
        if (!NumberValue("--seed", value, kMaxSeed, &number, error)) return Taken::kBad;
        options->spec.seed = number;
        options->seedGiven = true;
        return Taken::kYes;
    }
    return TakeFrameOption(args, options, error);
}

Taken TakeArgument(ArgReader& args, GenOptions* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeScreenOption(args, &options->screen, error);
    if (taken == Taken::kNo) taken = TakeGenOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption() || options->device) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    options->device = args.TakePositional();
    return Taken::kYes;
}

// --id against --ext: a fixed identifier in hex within the frame kind's range.
bool CheckIdentifier(GenOptions* options, std::string* error) {
    GeneratorSpec& spec = options->spec;
    if (!options->idText) return true;
    spec.idMode = ModeOf(options->idText);
    if (spec.idMode != SequenceMode::kFixed) return true;
    if (ParseHex(options->idText, MaxIdentifier(spec.ext), &spec.id)) return true;
    *error = BadValue("--id", options->idText,
                      spec.ext ? "hex 0 to 1FFFFFFF, r random, i incrementing"
                               : "hex 0 to 7FF, r random, i incrementing; give --ext for extended identifiers");
    return false;
}

// Fixed data sets the most bytes a frame carries; remote frames carry none.
bool CheckFrameOptions(GenOptions* options, std::string* error) {
    const GeneratorSpec& spec = options->spec;
    if (spec.rtr && options->dataGiven) {
        *error = "remote frames carry no data: give --len for their length code, not --data";
        return false;
    }
    if (spec.dataMode == SequenceMode::kFixed && options->dataGiven) {
        if (!options->lenGiven) {
            options->spec.lenMode = SequenceMode::kFixed;
            options->spec.len = spec.dataBytes;
        } else if (spec.lenMode == SequenceMode::kFixed && spec.len > spec.dataBytes) {
            *error = "--len " + std::to_string(spec.len) + " asks for more than the " +
                     std::to_string(spec.dataBytes) + " bytes --data gives";
            return false;
        }
    }
    return CheckIdentifier(options, error);
}

Parsed ParseArguments(int argc, char** argv, GenOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (!options->device) *error = "missing DEVICE";
    else if (CheckFrameOptions(options, error) && FinishScreenOptions(&options->screen, error)) return Parsed::kRun;
    return Parsed::kBad;
}

struct GenCounts {
    uint64_t sent = 0;
    uint64_t bytes = 0;
    uint64_t refused = 0;
    bool gaveUp = false;   // kMaxRefusedInARow refusals in a row
};

qbx::log::LogFrame AsLogFrame(const CanFrame& generated) {
    qbx::log::LogFrame frame;
    static_cast<CanFrame&>(frame) = generated;
    return frame;
}

// Frames until --count is reached, a stop is asked or the device refuses
// frame after frame; one every --gap ms from the start, so that the rate does
// not drift with the time sending takes.
GenCounts Generate(CCANDevice& device, const GenOptions& options, bool asRequests) {
    DeviceReplayTarget target(device, asRequests);
    FrameGenerator generator(options.spec);
    GenCounts counts;
    uint64_t refusedInARow = 0;
    const Clock::time_point start = Clock::now();
    for (uint64_t n = 0; options.count == 0 || n < options.count; ++n) {
        if (n > 0 && options.gapMs > 0 &&
            !SleepUntilUnlessStopped(start + std::chrono::duration_cast<Clock::duration>(
                                                 std::chrono::duration<double, std::milli>(options.gapMs * n))))
            break;
        if (StopRequested()) break;
        const CanFrame frame = generator.Next();
        const long result = target.Send(AsLogFrame(frame));
        if (result == QBX_OK) {
            ++counts.sent;
            counts.bytes += frame.WireLength();
            refusedInARow = 0;
            continue;
        }
        if (counts.refused++ == 0) PrintFailure("Send", result);
        if (++refusedInARow == kMaxRefusedInARow) {
            counts.gaveUp = true;
            break;
        }
    }
    return counts;
}

void PrintSummary(const GenCounts& counts, const GenOptions& options, double seconds) {
    using Count = unsigned long long;
    if (counts.gaveUp)
        std::fprintf(stderr, "qbx: %llu frames in a row refused: stopped\n", static_cast<Count>(kMaxRefusedInARow));
    std::fprintf(stderr, "sent %llu frames (%llu data bytes), %llu refused, in %.2f s: %.1f frames/s; seed %llu\n",
                 static_cast<Count>(counts.sent), static_cast<Count>(counts.bytes), static_cast<Count>(counts.refused),
                 seconds, seconds > 0 ? static_cast<double>(counts.sent) / seconds : 0.0,
                 static_cast<Count>(options.spec.seed));
    std::fflush(stderr);
}

int Gen(GenOptions options) {
    InstallStopHandlers();
    WarnAboutConfiguration(options.device);
    if (!options.seedGiven) options.spec.seed = std::random_device()() & kMaxSeed;
    LineOutput output(stdout);
    SentFramePrinter printer(&output, options.device, options.screen);
    MonitorDevice device(options.device, &printer);
    const SendingDevice sending = StartSending(device, options.device, options.bus);
    if (!sending.started) return kExitFailure;
    const Clock::time_point start = Clock::now();
    const GenCounts counts = Generate(device, options, !sending.drivesBus);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    bool ok = StopSending(device, sending);
    output.Close();
    device.StopDevice();
    PrintSummary(counts, options, seconds);
    return ok && counts.refused == 0 && !output.Failed() ? kExitOk : kExitFailure;
}

}  // namespace

int RunGenCommand(int argc, char** argv) {
    GenOptions options;
    std::string error;
    switch (ParseArguments(argc, argv, &options, &error)) {
        case Parsed::kHelp:
            PrintUsage(stdout, "gen");
            return kExitOk;
        case Parsed::kBad:
            return UsageError("gen", error);
        case Parsed::kRun:
            break;
    }
    return Gen(options);
}
