// qbx send DEVICE FRAME...: frames in the cansend syntax, optionally repeated.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "commands.h"
#include "frame_syntax.h"
#include "monitor_device.h"
#include "stop_signal.h"
#include "tool_options.h"
#include "tool_output.h"

namespace {

using namespace qbx::tool;

constexpr uint32_t kMaxCount = 1000000000;
constexpr uint32_t kMaxIntervalMs = 3600000;   // one hour

struct SendOptions {
    char* device = nullptr;
    std::vector<ParsedFrame> frames;
    BusOptions bus;
    DisplayOptions display;
    uint32_t count = 1;                        // 0: until a signal
    uint32_t intervalMs = 0;
};

enum class Parsed { kRun, kHelp, kBad };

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
    ParsedFrame frame;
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
    if (taken == Taken::kNo) taken = TakeDisplayOption(args, &options->display, error);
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
    else return Parsed::kRun;
    return Parsed::kBad;
}

// A device whose driver does not implement BusOn (the send-only FullCAN boards)
// has no say over its bus and never reports it available, so the building Send
// forms would refuse every frame: such a device takes its frames as requests.
long SendFrame(CCANDevice& device, ParsedFrame frame, bool asRequest) {
    if (asRequest) {
        auto* request = new (std::nothrow)
            CCANRequest(0, frame.id, static_cast<char>(frame.rtr), static_cast<char>(frame.len),
                        frame.data, static_cast<char>(frame.ext));
        if (!request) return QBX_E_NO_MEMORY;
        const long result = device.Send(request);
        if (result != QBX_OK) delete request;   // not handed over
        return result;
    }
    return device.Send(static_cast<long>(frame.id), static_cast<char>(frame.ext),
                       static_cast<char>(frame.rtr), static_cast<char>(frame.len), frame.data);
}

// All frames, --count times; stops early on a signal or a failed Send.
bool SendRounds(CCANDevice& device, const SendOptions& options, bool asRequests) {
    for (uint32_t round = 0; options.count == 0 || round < options.count; ++round) {
        if (round > 0 && !SleepUnlessStopped(options.intervalMs)) return true;
        if (StopRequested()) return true;
        for (const ParsedFrame& frame : options.frames)
            if (!CheckResult("Send", SendFrame(device, frame, asRequests))) return false;
    }
    return true;
}

int Send(const SendOptions& options) {
    InstallStopHandlers();
    LineOutput output(stdout);
    MonitorDevice device(options.device, &output, options.display, MonitorDevice::Shown::kSentFrames);
    if (!CheckResult("Setup", device.Setup(options.bus.echo ? QBX_SETUP_ECHO : 0)))
        return kExitFailure;
    const long busOn = device.BusOn(options.bus.bitRate, options.bus.isMacro);
    const bool drivesBus = busOn != QBX_E_NOT_IMPLEMENTED;
    if (drivesBus && !CheckResult("BusOn", busOn)) return kExitFailure;
    bool ok = SendRounds(device, options, !drivesBus);
    if (drivesBus) ok = CheckResult("BusOff", device.BusOff()) && ok;
    output.Close();
    device.StopDevice();
    return ok ? kExitOk : kExitFailure;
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
