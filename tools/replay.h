#ifndef QBX_TOOLS_REPLAY_H
#define QBX_TOOLS_REPLAY_H

// `qbx replay`: a candump log read once to learn what it holds (its
// interfaces, how many frames it sends, their span), then once more for each
// loop, sending its frames with their original spacing scaled by the speed
// factor. Neither reading holds more than a line of the file, so memory does
// not grow with the log. The sending and the waiting are interfaces, so that
// tests drive a replay onto an emulated bus and check the deadlines the replay
// asked for.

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
    // With an interface mapping (canplayer's idea): the interfaces replayed,
    // each frame to target SendFrom(its index here); frames of other
    // interfaces are skipped. Empty: one interface, as `interface` says.
    std::vector<std::string> mapped;
};

// Lines passed over, and why.
struct SkipCounts {
    uint64_t badLines = 0;
    uint64_t fdFrames = 0;                   // CAN FD frames for a device that carries none
    uint64_t errorFrames = 0;                // error frames cannot be sent
    uint64_t otherInterfaces = 0;            // frames of interfaces not chosen (or not mapped)
};

constexpr size_t kMaxReportedLines = 10;     // bad lines reported one by one
constexpr size_t kMaxListedInterfaces = 8;   // interface names kept for the messages

// The latest deadline a replay asks for, from its start: later ones are cut to
// it (the clocks' arithmetic holds well beyond it).
constexpr std::chrono::microseconds kMaxReplayOffset = std::chrono::hours(24 * 365 * 100);
constexpr char kMaxReplayOffsetText[] = "100 years";

// What the first reading of a log found.
struct LogScan {
    std::string interface;                   // the one replayed (without a mapping)
    std::vector<std::string> mapped;         // with a mapping: ReplayOptions::mapped
    std::vector<uint64_t> mappedFrames;      // and the frames of each in one loop
    uint64_t frames = 0;                     // classic frames it sends in one loop
    uint64_t fdFrames = 0;                   // and CAN FD frames: sent where the device carries
                                             // FD, else skipped (skipped.fdFrames of a scan)
    int64_t firstMicros = 0;                 // the time of the first of them (FD frames included)
    int64_t spanMicros = 0;                  // their latest time since the first
    SkipCounts skipped;                      // in one reading
    std::vector<std::string> interfaces;     // the first kMaxListedInterfaces, in order of appearance
    bool moreInterfaces = false;             // and others after those
};

// Reads the log `in` (named `fileName` in reports) to its end. Bad lines go to
// `problems` as "FILE:LINE: reason" (the first kMaxReportedLines of them).
// False with *error when nothing can be replayed: no frames, an interface
// that is not in the log, or several interfaces and none chosen.
bool ScanReplayLog(std::FILE* in, const std::string& fileName, const std::string& interface, LogScan* scan,
                   std::vector<std::string>* problems, std::string* error);
// The same for options.interface or, with a mapping, the mapped interfaces:
// false when none of them has a frame to send.
bool ScanReplayLog(std::FILE* in, const std::string& fileName, const ReplayOptions& options, LogScan* scan,
                   std::vector<std::string>* problems, std::string* error);

// Why the file `in` (just opened, at its start) is no candump log: "looks like
// a pcap capture; ..." and the like; empty when it may be one. Leaves the file
// at its start.
std::string NotACandumpLog(std::FILE* in);

class ReplayTarget {
public:
    virtual ~ReplayTarget() = default;
    // 0 when the frame was taken; a result code otherwise.
    virtual long Send(const log::LogFrame& frame) = 0;
    // A frame of mapped interface `mapped` (its index in ReplayOptions::mapped;
    // 0 without a mapping).
    virtual long SendFrom(size_t mapped, const log::LogFrame& frame) {
        (void)mapped;
        return Send(frame);
    }
    // Whether the target of mapped interface `mapped` sends CAN FD frames (a
    // device that carries them). The replay skips and counts an FD frame for
    // one that does not: a classic device never gets a cut-down FD frame.
    virtual bool TakesFd(size_t mapped) {
        (void)mapped;
        return false;
    }
};

// Each mapped interface's frames to its own target, and how many each took.
class MappedReplayTarget : public ReplayTarget {
public:
    // `routes[i]` takes the frames of mapped interface i; targets may repeat.
    explicit MappedReplayTarget(std::vector<ReplayTarget*> routes)
        : routes_(std::move(routes)), taken_(routes_.size(), 0) {}
    long Send(const log::LogFrame& frame) override { return SendFrom(0, frame); }
    long SendFrom(size_t mapped, const log::LogFrame& frame) override;
    bool TakesFd(size_t mapped) override {
        return mapped < routes_.size() && routes_[mapped] && routes_[mapped]->TakesFd(0);
    }
    // The frames mapped interface `mapped` gave that its target took.
    uint64_t Taken(size_t mapped) const { return mapped < taken_.size() ? taken_[mapped] : 0; }

private:
    std::vector<ReplayTarget*> routes_;
    std::vector<uint64_t> taken_;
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
    bool readFailed = false;   // the file could not be read (again) to its end
    uint64_t deadlinesCut = 0; // frames whose deadline was cut to kMaxReplayOffset
    SkipCounts skipped;        // over every loop played
};

// The offset from the replay's start at which a frame goes out:
// (loop x span + its time since the first frame) / speed, at most
// kMaxReplayOffset (*cut tells). `sinceFirst` is the latest time since the
// first frame up to this one, so that a step back in the log waits for nothing;
// `span` is the latest time since the first frame in the whole log, so that a
// loop starts when the one before has ended.
std::chrono::microseconds ReplayOffset(int64_t sinceFirstMicros, int64_t spanMicros, uint64_t loop, double speed,
                                       bool* cut = nullptr);

// What a replay tells while it runs; either may be empty.
struct ReplayReports {
    // After each frame, with the counts so far.
    std::function<void(const ReplayCounts&)> progress;
    // The first frame whose deadline was cut to kMaxReplayOffset: its line.
    std::function<void(size_t line)> deadlineCut;
    // ReplayStream: a bad line as "FILE:LINE: reason" (the first kMaxReportedLines).
    std::function<void(const std::string& problem)> problem;
};

// Sends the frames of `scan.interface` (or of the mapped interfaces) in `in`,
// reading the file from its start options.loops times.
ReplayCounts ReplayFrames(std::FILE* in, const LogScan& scan, const ReplayOptions& options, ReplayTarget& target,
                          ReplayPacer& pacer, const ReplayReports& reports);

// Sends the frames of a log that can be read only once (a pipe), as they are
// read: one loop, of options.interface, of the mapped interfaces, or else the
// first interface of the log. A frame of a second interface when none was
// chosen ends the replay;
// so does the end of a log without frames to send: then *error says why.
// *scan holds what was read.
ReplayCounts ReplayStream(std::FILE* in, const std::string& fileName, const ReplayOptions& options,
                          ReplayTarget& target, ReplayPacer& pacer, const ReplayReports& reports, LogScan* scan,
                          std::string* error);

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
    // An FD frame always goes as a request (the building Send forms carry
    // classic frames only); the library refuses it with -16 on a device
    // without FD. Whether the device carries FD is read here: construct the
    // target after Setup.
    explicit DeviceReplayTarget(CCANDevice& device, bool asRequests = false);
    long Send(const log::LogFrame& frame) override;
    bool TakesFd(size_t) override { return carriesFd_; }

private:
    long SendOnce(const log::LogFrame& frame);
    long SendRequest(const log::LogFrame& frame);

    CCANDevice& device_;
    bool asRequests_;
    bool carriesFd_;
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
