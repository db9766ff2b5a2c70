// qbx send DEVICE FRAME...: frames in the cansend syntax, optionally repeated;
// a summary of the frames sent and refused on standard error.
#include <cstdio>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "commands.h"
#include "config_warnings.h"
#include "device_kinds.h"
#include "frame_syntax.h"
#include "monitor_device.h"
#include "replay.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

// Sends frames given on the command line to a device, in one or more rounds. Every frame is parsed
// before the device is opened, so a typing error in the last one prevents the first from being
// sent. Each round passes the whole list through a DeviceReplayTarget, and the counts collected
// over all rounds give the summary and the exit status. A signal, or a round without a single
// accepted frame, ends the run early.
constexpr uint32_t kMaxCount = 1000000000;
constexpr uint32_t kMaxIntervalMs = 3600000;   // one hour

struct SendOptions {
    char* device = nullptr;
    std::vector<CanFrame> frames;
    BusOptions bus;
    ScreenOptions screen;
    uint32_t count = 1;                        // 0: until a signal
    uint32_t intervalMs = 0;
};

enum class Parsed { kRun, kHelp, kBad };

// A value above the limit or otherwise unusable becomes kBad with the message in error; kNo passes
// the argument on to the next handler.
Taken TakeSendOption(ArgReader& args, SendOptions* options, std::string* error) {
    const char* value = nullptr;
    if (args.TakeValue("--count", &value))
        return NumberValue("--count", value, kMaxCount, &options->count, error) ? Taken::kYes
                                                                               : Taken::kBad;
    if (args.TakeValue("--interval", &value))
        return NumberValue("--interval", value, kMaxIntervalMs, &options->intervalMs, error)
                   ? Taken::kYes
                   : Taken::kBad;
    return Taken::kNo;
}

// The first positional argument is the device, every further one a frame.
bool TakePositional(ArgReader& args, SendOptions* options, std::string* error) {
    char* text = args.TakePositional();
    if (!options->device) {
        options->device = text;
        return true;
    }
    CanFrame frame;
    std::string reason;
    if (!ParseFrame(text, &frame, &reason)) {
        *error = std::string("bad frame '") + text + "': " + reason;
        return false;
    }
    options->frames.push_back(frame);
    return true;
}

Taken TakeArgument(ArgReader& args, SendOptions* options, std::string* error) {
    Taken taken = TakeBusOption(args, &options->bus, error);
    if (taken == Taken::kNo) taken = TakeScreenOption(args, &options->screen, error);
    if (taken == Taken::kNo) taken = TakeSendOption(args, options, error);
    if (taken != Taken::kNo) return taken;
    if (args.AtOption()) {
        *error = UnexpectedArgument(args.Current());
        return Taken::kBad;
    }
    return TakePositional(args, options, error) ? Taken::kYes : Taken::kBad;
}

Parsed ParseArguments(int argc, char** argv, SendOptions* options, std::string* error) {
    ArgReader args(argc, argv);
    while (!args.Done()) {
        if (TakeHelp(args)) return Parsed::kHelp;
        if (TakeArgument(args, options, error) == Taken::kBad) return Parsed::kBad;
    }
    if (!options->device) *error = "missing DEVICE";
    else if (options->frames.empty()) *error = "missing FRAME";
    else if (FinishScreenOptions(&options->screen, error)) return Parsed::kRun;
    return Parsed::kBad;
}

struct SendCounts {
    uint64_t sent = 0;
    uint64_t refused = 0;
};

qbx::log::LogFrame AsLogFrame(const CanFrame& parsed) {
    qbx::log::LogFrame frame;
    static_cast<CanFrame&>(frame) = parsed;
    return frame;
}

// One round; the first refusal of the run is reported. False when every frame
// of the round was refused (nothing will change by trying again).
bool SendRound(DeviceReplayTarget& target, const SendOptions& options, SendCounts* counts) {
    uint64_t refusedBefore = counts->refused;
    for (const CanFrame& frame : options.frames) {
        long result = target.Send(AsLogFrame(frame));
        if (result == QBX_OK) {
            ++counts->sent;
        } else if (counts->refused++ == 0) {
            PrintFailure("Send", result);
        }
    }
    return counts->refused - refusedBefore < options.frames.size();
}

bool HasFdFrame(const SendOptions& options) {
    for (const CanFrame& frame : options.frames)
        if (frame.fd) return true;
    return false;
}

// All frames, --count times; stops early on a signal or a round refused whole.
// CAN FD frames go to the library on a device without FD too: it refuses them
// (-16), after a word on why.
SendCounts SendRounds(CCANDevice& device, const SendOptions& options, bool asRequests) {
    DeviceReplayTarget target(device, asRequests);
    if (HasFdFrame(options) && !target.TakesFd(0)) {
        std::fprintf(stderr, "qbx: %s carries classic CAN frames only: its CAN FD frames ('##') are refused\n",
                     Printable(options.device).c_str());
        std::fflush(stderr);
    }
    SendCounts counts;
    for (uint32_t round = 0; options.count == 0 || round < options.count; ++round) {
        if (round > 0 && !SleepUnlessStopped(options.intervalMs)) break;
        if (StopRequested() || !SendRound(target, options, &counts)) break;
    }
    return counts;
}

int Send(const SendOptions& options) {
    InstallStopHandlers();
    WarnAboutConfiguration(options.device);
    LineOutput output(stdout);
    SentFramePrinter printer(&output, options.device, options.screen);
    MonitorDevice device(options.device, &printer);
    const SendingDevice sending = StartSending(device, options.device, options.bus);
    if (!sending.started) return kExitFailure;
    SendCounts counts = SendRounds(device, options, !sending.drivesBus);
    bool ok = StopSending(device, sending);
    output.Close();
    device.StopDevice();
    std::fprintf(stderr, "sent %llu frames, %llu refused\n", static_cast<unsigned long long>(counts.sent),
                 static_cast<unsigned long long>(counts.refused));
    return ok && counts.refused == 0 && !output.Failed() ? kExitOk : kExitFailure;
}

}  // namespace

int RunSendCommand(int argc, char** argv) {
    SendOptions options;
    std::string error;
    switch (ParseArguments(argc, argv, &options, &error)) {
        case Parsed::kHelp:
            PrintUsage(stdout, "send");
            return kExitOk;
        case Parsed::kBad:
            return UsageError("send", error);
        case Parsed::kRun:
            break;
    }
    return Send(options);
}
