#ifndef QBX_TOOLS_REPLAY_H
#define QBX_TOOLS_REPLAY_H

// `qbx replay`: a candump log loaded into memory, then sent frame by frame with
// its original spacing, scaled by the speed factor. The sending and the waiting
// are interfaces, so that tests drive a replay onto an emulated bus and check
// the deadlines the replay asked for.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "log/socketcan_frame.h"
#include "tool_options.h"

class CCANDevice;

namespace qbx::tool {

struct ReplayOptions {
    double speed = 1.0;        // 2: twice as fast
    bool timing = true;        // false: back to back
    uint32_t loops = 1;        // 0: until stopped
    std::string interface;     // empty: the log's only interface
};

// What a log held, and what of it will be replayed.
struct LoadedLog {
    std::vector<log::LogFrame> frames;       // of the chosen interface, in file order
    std::vector<std::string> interfaces;     // every interface, in order of appearance
    uint64_t badLines = 0;
    uint64_t fdFrames = 0;
    uint64_t errorFrames = 0;                // error frames cannot be sent
    uint64_t otherInterfaces = 0;            // frames of interfaces not chosen
};

constexpr size_t kMaxReportedLines = 10;     // bad lines reported one by one

// Reads the log `in` (named `fileName` in reports). Bad lines go to `problems`
// as "FILE:LINE: reason" (the first kMaxReportedLines of them). False with
// *error when nothing can be replayed: no frames, an interface that is not in
// the log, or several interfaces and none chosen.
bool LoadReplayLog(std::FILE* in, const std::string& fileName, const std::string& interface, LoadedLog* log,
                   std::vector<std::string>* problems, std::string* error);

class ReplayTarget {
public:
    virtual ~ReplayTarget() = default;
    // 0 when the frame was taken; a result code otherwise.
    virtual long Send(const log::LogFrame& frame) = 0;
};

class ReplayPacer {
public:
    virtual ~ReplayPacer() = default;
    // Called once before the first frame: the replay's time 0.
    virtual void Start() = 0;
    // Returns when `offset` has passed since Start; false when stopped first.
    virtual bool WaitUntil(std::chrono::microseconds offset) = 0;
    virtual bool Stopped() = 0;
};

struct ReplayCounts {
    uint64_t sent = 0;
    uint64_t refused = 0;
    long firstRefusal = 0;     // the result code of the first refused frame
    bool stopped = false;
};

// The offset from the replay's start at which a frame goes out:
// (loop x span + its time since the first frame) / speed. `sinceFirst` is the
// latest time since the first frame up to this one, so that a step back in the
// log waits for nothing; `span` is the last frame's time since the first.
std::chrono::microseconds ReplayOffset(int64_t sinceFirstMicros, int64_t spanMicros, uint64_t loop, double speed);

// Sends the frames, options.loops times. `progress` (may be empty) is called
// after each frame with the frames sent so far.
ReplayCounts ReplayFrames(const std::vector<log::LogFrame>& frames, const ReplayOptions& options,
                          ReplayTarget& target, ReplayPacer& pacer,
                          const std::function<void(const ReplayCounts&)>& progress);

// A device set up and on the bus for sending. A device whose driver does not
// implement BusOn (the send-only FullCAN boards answer -9999) has no say over
// its bus and never reports it available, so the building Send forms would
// refuse every frame: such a device takes its frames as requests, and BusOff
// is left out.
struct SendingDevice {
    bool started = false;
    bool drivesBus = true;
};

// Setup (echo as `bus` says) and BusOn; failures are reported with their
// explanations.
SendingDevice StartSending(CCANDevice& device, const char* name, const BusOptions& bus);
// BusOff when the device drives its bus; false (reported) when it fails.
bool StopSending(CCANDevice& device, const SendingDevice& sending);

// Sends through a device. A device that has just gone on the bus (a PeliCAN
// board reports it first) may refuse frames as "bus unavailable" for a
// moment: until one frame was taken, such a refusal is retried for up to
// kJoinTime.
class DeviceReplayTarget : public ReplayTarget {
public:
    static constexpr std::chrono::seconds kJoinTime{2};
    static constexpr std::chrono::milliseconds kJoinRetry{10};

    // `asRequests`: hand each frame over as a request (CCANDevice::Send(CCANRequest*)),
    // for devices such as FullCAN boards whose bus never reports available.
    explicit DeviceReplayTarget(CCANDevice& device, bool asRequests = false)
        : device_(device), asRequests_(asRequests) {}
    long Send(const log::LogFrame& frame) override;

private:
    long SendOnce(const log::LogFrame& frame);

    CCANDevice& device_;
    bool asRequests_;
    bool joined_ = false;
};

// The real clock, ended early by SIGINT or SIGTERM (stop_signal.h).
class ClockPacer : public ReplayPacer {
public:
    void Start() override;
    bool WaitUntil(std::chrono::microseconds offset) override;
    bool Stopped() override;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qbx::tool

#endif
