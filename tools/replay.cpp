// Loading a candump log for replay, and the replay loop.
#include "replay.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "device_kinds.h"
#include "log/candump_log.h"
#include "stop_signal.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

int64_t Micros(const log::LogTime& time) { return time.seconds * kMicrosPerSecond + time.micros; }

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

void NoteInterface(const std::string& name, std::vector<std::string>* interfaces) {
    if (std::find(interfaces->begin(), interfaces->end(), name) == interfaces->end()) interfaces->push_back(name);
}

void Report(const std::string& fileName, const log::LogEntry& entry, const LoadedLog& log,
            std::vector<std::string>* problems) {
    if (log.badLines <= kMaxReportedLines)
        problems->push_back(fileName + ":" + std::to_string(entry.line) + ": " + entry.error);
}

// Every frame with the interface it came from, before the choice.
struct Candidate {
    log::LogFrame frame;
    size_t interface;
};

void ReadEntries(std::FILE* in, const std::string& fileName, LoadedLog* log, std::vector<Candidate>* candidates,
                 std::vector<std::string>* problems) {
    log::CandumpLogReader reader(in);
    log::LogEntry entry;
    while (reader.Next(&entry)) {
        if (entry.kind == log::LineKind::kBad) {
            ++log->badLines;
            Report(fileName, entry, *log, problems);
        } else if (entry.kind == log::LineKind::kFd) {
            ++log->fdFrames;
        } else if (entry.kind == log::LineKind::kFrame) {
            NoteInterface(entry.interface, &log->interfaces);
            size_t index = static_cast<size_t>(
                std::find(log->interfaces.begin(), log->interfaces.end(), entry.interface) - log->interfaces.begin());
            candidates->push_back({entry.frame, index});
        }
    }
    if (reader.ReadFailed()) problems->push_back(fileName + ": reading failed; replaying what was read");
}

bool ChooseInterface(const LoadedLog& log, const std::string& interface, size_t* chosen, std::string* error) {
    if (log.interfaces.empty()) {
        *error = "no frames to replay";
        return false;
    }
    if (interface.empty()) {
        *chosen = 0;
        if (log.interfaces.size() == 1) return true;
        *error = "the log holds frames of several interfaces (" + Joined(log.interfaces) +
                 "): choose one with --interface NAME";
        return false;
    }
    auto it = std::find(log.interfaces.begin(), log.interfaces.end(), interface);
    *chosen = static_cast<size_t>(it - log.interfaces.begin());
    if (it != log.interfaces.end()) return true;
    *error = "the log holds no frames of interface '" + interface + "' (it has " + Joined(log.interfaces) + ")";
    return false;
}

}  // namespace

bool LoadReplayLog(std::FILE* in, const std::string& fileName, const std::string& interface, LoadedLog* log,
                   std::vector<std::string>* problems, std::string* error) {
    std::vector<Candidate> candidates;
    ReadEntries(in, fileName, log, &candidates, problems);
    size_t chosen = 0;
    if (!ChooseInterface(*log, interface, &chosen, error)) return false;
    for (const Candidate& candidate : candidates) {
        if (candidate.interface != chosen) ++log->otherInterfaces;
        else if (candidate.frame.error) ++log->errorFrames;
        else log->frames.push_back(candidate.frame);
    }
    if (!log->frames.empty()) return true;
    *error = "no frames to replay (error frames are not sent)";
    return false;
}

std::chrono::microseconds ReplayOffset(int64_t sinceFirstMicros, int64_t spanMicros, uint64_t loop, double speed) {
    if (speed <= 0) return std::chrono::microseconds(0);
    double offset = (static_cast<double>(loop) * static_cast<double>(std::max<int64_t>(0, spanMicros)) +
                     static_cast<double>(std::max<int64_t>(0, sinceFirstMicros))) / speed;
    return std::chrono::microseconds(static_cast<int64_t>(offset));
}

ReplayCounts ReplayFrames(const std::vector<log::LogFrame>& frames, const ReplayOptions& options,
                          ReplayTarget& target, ReplayPacer& pacer,
                          const std::function<void(const ReplayCounts&)>& progress) {
    ReplayCounts counts;
    if (frames.empty()) return counts;
    const int64_t first = Micros(frames.front().time);
    const int64_t span = Micros(frames.back().time) - first;
    pacer.Start();
    for (uint64_t loop = 0; options.loops == 0 || loop < options.loops; ++loop) {
        int64_t latest = 0;
        for (const log::LogFrame& frame : frames) {
            latest = std::max(latest, Micros(frame.time) - first);
            bool go = options.timing ? pacer.WaitUntil(ReplayOffset(latest, span, loop, options.speed))
                                     : !pacer.Stopped();
            if (!go) {
                counts.stopped = true;
                return counts;
            }
            long result = target.Send(frame);
            if (result == 0) ++counts.sent;
            else if (counts.refused++ == 0) counts.firstRefusal = result;
            if (progress) progress(counts);
        }
    }
    return counts;
}

SendingDevice StartSending(CCANDevice& device, const char* name, const BusOptions& bus) {
    SendingDevice sending;
    if (!CheckDeviceResult("Setup", device.Setup(bus.echo ? QBX_SETUP_ECHO : 0), name, device, bus)) return sending;
    const long busOn = device.BusOn(bus.bitRate, bus.isMacro);
    sending.drivesBus = busOn != QBX_E_NOT_IMPLEMENTED;
    sending.started = !sending.drivesBus || CheckDeviceResult("BusOn", busOn, name, device, bus);
    return sending;
}

bool StopSending(CCANDevice& device, const SendingDevice& sending) {
    return !sending.drivesBus || CheckResult("BusOff", device.BusOff());
}

long DeviceReplayTarget::Send(const log::LogFrame& frame) {
    long result = SendOnce(frame);
    const auto deadline = std::chrono::steady_clock::now() + kJoinTime;
    while (!joined_ && result == QBX_E_BUS_UNAVAILABLE && std::chrono::steady_clock::now() < deadline) {
        if (!SleepUnlessStopped(static_cast<uint32_t>(kJoinRetry.count()))) break;
        result = SendOnce(frame);
    }
    joined_ = joined_ || result == QBX_OK;
    return result;
}

long DeviceReplayTarget::SendOnce(const log::LogFrame& frame) {
    unsigned char data[sizeof frame.data];
    std::memcpy(data, frame.data, sizeof data);
    if (asRequests_) {
        auto* request = new (std::nothrow) CCANRequest(0, frame.id, static_cast<char>(frame.rtr),
                                                       static_cast<char>(frame.dlc), data,
                                                       static_cast<char>(frame.ext));
        if (!request) return QBX_E_NO_MEMORY;
        const long result = device_.Send(request);
        if (result != QBX_OK) delete request;   // not handed over
        return result;
    }
    return device_.Send(static_cast<long>(frame.id), static_cast<char>(frame.ext), static_cast<char>(frame.rtr),
                        static_cast<char>(frame.dlc), data);
}

void ClockPacer::Start() { start_ = std::chrono::steady_clock::now(); }

bool ClockPacer::WaitUntil(std::chrono::microseconds offset) { return SleepUntilUnlessStopped(start_ + offset); }

bool ClockPacer::Stopped() { return StopRequested(); }

}  // namespace qbx::tool
