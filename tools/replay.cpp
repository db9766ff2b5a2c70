// Reading a candump log for replay, and the replay loop.
#include "replay.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>

#include "device_kinds.h"
#include "interface_rate.h"
#include "log/candump_log.h"
#include "log/pcap_writer.h"
#include "log/request_frames.h"
#include "stop_signal.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kMaxMicros = std::numeric_limits<int64_t>::max();
constexpr char kHugeStamp[] = "the time stamp is too large (9223372036854.775807 seconds at most)";

// Bytes looked at to tell what a file is.
constexpr size_t kSniffBytes = 4096;

// Puts a log time on a single integer scale so that times can be subtracted: 12 seconds and 345
// micros become 12000345.
int64_t Micros(const log::LogTime& time) { return time.seconds * kMicrosPerSecond + time.micros; }

bool FitsMicros(const log::LogTime& time) {
    return time.seconds >= 0 && time.micros < kMicrosPerSecond &&
           time.seconds <= (kMaxMicros - static_cast<int64_t>(time.micros)) / kMicrosPerSecond;
}

// The candump reader with the replay's own rule: a frame whose time stamp in
// microseconds does not fit 64 bits is a bad line.
class ReplayLogReader {
public:
    explicit ReplayLogReader(std::FILE* in) : reader_(in) {}

    bool Next(log::LogEntry* entry) {
        if (!reader_.Next(entry)) return false;
        if (entry->kind == log::LineKind::kFrame && !FitsMicros(entry->frame.time)) {
            entry->kind = log::LineKind::kBad;
            entry->error = kHugeStamp;
        }
        return true;
    }
    bool ReadFailed() const { return reader_.ReadFailed(); }

private:
    log::CandumpLogReader reader_;
};

constexpr size_t kNotReplayed = static_cast<size_t>(-1);

// The index of a frame's interface among those replayed: 0 for the one
// interface without a mapping, its place in the mapping with one;
// kNotReplayed for any other.
size_t ReplayedIndex(std::string_view interface, const LogScan& scan) {
    if (scan.mapped.empty()) return interface == scan.interface ? 0 : kNotReplayed;
    for (size_t i = 0; i < scan.mapped.size(); ++i)
        if (interface == scan.mapped[i]) return i;
    return kNotReplayed;
}

// What the replay does with a line of the log: sends it (from the replayed
// interface *index), or counts why not.
bool Sendable(const log::LogEntry& entry, const LogScan& scan, SkipCounts* skipped, size_t* index) {
    switch (entry.kind) {
        case log::LineKind::kBad:
            ++skipped->badLines;
            return false;
        case log::LineKind::kEmpty:
            return false;
        case log::LineKind::kFrame:
            break;
    }
    *index = ReplayedIndex(entry.interface, scan);
    if (*index == kNotReplayed) ++skipped->otherInterfaces;
    else if (entry.frame.error) ++skipped->errorFrames;
    else return true;
    return false;
}

// An FD frame for a target that sends none: counted, not sent.
bool FdRefused(const log::LogEntry& entry, size_t index, ReplayTarget& target, SkipCounts* skipped) {
    if (!entry.frame.fd || target.TakesFd(index)) return false;
    ++skipped->fdFrames;
    return true;
}

// Frames and FD frames to send in one loop.
uint64_t Frames(const LogScan& scan) { return scan.frames + scan.fdFrames; }

// Keeps the first kMaxListedInterfaces names; a line costs at most that many
// comparisons however many names the log holds.
void NoteInterface(const std::string& name, LogScan* scan) {
    if (std::find(scan->interfaces.begin(), scan->interfaces.end(), name) != scan->interfaces.end()) return;
    if (scan->interfaces.size() < kMaxListedInterfaces) scan->interfaces.push_back(name);
    else scan->moreInterfaces = true;
}

std::string Listed(const LogScan& scan) {
    std::string text;
    for (const std::string& name : scan.interfaces) text += (text.empty() ? "" : ", ") + name;
    return scan.moreInterfaces ? text + " and others" : text;
}

// Whether the log holds the interface asked for, or only one when none was
// asked for (then the first, which *scan already names, is replayed).
bool ChooseInterface(const std::string& interface, LogScan* scan, std::string* error) {
    if (scan->interfaces.empty()) {
        *error = "no frames to replay";
        return false;
    }
    if (!scan->mapped.empty()) {
        if (Frames(*scan) > 0 || scan->skipped.errorFrames > 0) return true;
        *error = "the log holds no frames of the mapped interfaces (it has " + Listed(*scan) + ")";
        return false;
    }
    if (interface.empty()) {
        if (scan->interfaces.size() == 1 && !scan->moreInterfaces) return true;
        *error = "the log holds frames of several interfaces (" + Listed(*scan) +
                 "): choose one with --interface NAME";
        return false;
    }
    if (Frames(*scan) > 0 || scan->skipped.errorFrames > 0) return true;
    *error = "the log holds no frames of interface '" + interface + "' (it has " + Listed(*scan) + ")";
    return false;
}

bool Rewind(std::FILE* in) { return std::fseek(in, 0, SEEK_SET) == 0; }

bool StartsWith(std::string_view bytes, std::string_view prefix) { return bytes.substr(0, prefix.size()) == prefix; }

std::string BadLineText(const std::string& fileName, const log::LogEntry& entry) {
    return fileName + ":" + std::to_string(entry.line) + ": " + entry.error;
}

// The first kMaxReportedLines bad lines are reported one by one.
bool Reported(const log::LogEntry& entry, const LogScan& scan) {
    return entry.kind == log::LineKind::kBad && scan.skipped.badLines < kMaxReportedLines;
}

// Takes in what a line tells about the log; true for a frame to send.
bool Learn(const log::LogEntry& entry, LogScan* scan, int64_t* latest) {
    if (entry.kind == log::LineKind::kFrame) {
        NoteInterface(entry.interface, scan);
        if (scan->interface.empty() && scan->mapped.empty()) scan->interface = entry.interface;
    }
    size_t index = 0;
    if (!Sendable(entry, *scan, &scan->skipped, &index)) return false;
    if (index < scan->mappedFrames.size()) ++scan->mappedFrames[index];
    const int64_t micros = Micros(entry.frame.time);
    if (Frames(*scan) == 0) scan->firstMicros = micros;
    ++(entry.frame.fd ? scan->fdFrames : scan->frames);
    *latest = std::max(*latest, micros - scan->firstMicros);
    return true;
}

// Whether the log, read to its end, has something to replay.
bool Replayable(const std::string& interface, LogScan* scan, std::string* error) {
    if (!ChooseInterface(interface, scan, error)) return false;
    if (Frames(*scan) > 0) return true;
    *error = "no frames to replay (error frames are not sent)";
    return false;
}

// The interfaces a replay sends from, before the first line is read.
void ChooseBeforeReading(const ReplayOptions& options, LogScan* scan) {
    scan->interface = options.interface;
    scan->mapped = options.mapped;
    scan->mappedFrames.assign(options.mapped.size(), 0);
}

}  // namespace

bool ScanReplayLog(std::FILE* in, const std::string& fileName, const std::string& interface, LogScan* scan,
                   std::vector<std::string>* problems, std::string* error) {
    ReplayOptions options;
    options.interface = interface;
    return ScanReplayLog(in, fileName, options, scan, problems, error);
}

bool ScanReplayLog(std::FILE* in, const std::string& fileName, const ReplayOptions& options, LogScan* scan,
                   std::vector<std::string>* problems, std::string* error) {
    const std::string& interface = options.interface;
    ChooseBeforeReading(options, scan);
    ReplayLogReader reader(in);
    log::LogEntry entry;
    int64_t latest = 0;
    while (reader.Next(&entry)) {
        if (Reported(entry, *scan)) problems->push_back(BadLineText(fileName, entry));
        Learn(entry, scan, &latest);
    }
    scan->spanMicros = latest;
    scan->skipped.fdFrames = scan->fdFrames;   // what a device without FD skips
    if (reader.ReadFailed()) problems->push_back(fileName + ": reading failed; replaying what was read");
    return Replayable(interface, scan, error);
}

std::string NotACandumpLog(std::FILE* in) {
    char buffer[kSniffBytes];
    const size_t got = std::fread(buffer, 1, sizeof buffer, in);
    std::clearerr(in);
    Rewind(in);
    const std::string_view bytes(buffer, got);
    for (std::string_view magic : log::pcap::kMagicBytes)
        if (StartsWith(bytes, magic)) return "looks like a pcap capture; replay reads candump logs";
    if (StartsWith(bytes, log::pcap::kPcapngMagicBytes)) return "looks like a pcapng capture; replay reads candump logs";
    if (bytes.find('\0') != std::string_view::npos) return "looks like a binary file; replay reads candump logs";
    return "";
}

std::chrono::microseconds ReplayOffset(int64_t sinceFirstMicros, int64_t spanMicros, uint64_t loop, double speed,
                                       bool* cut) {
    if (cut) *cut = false;
    if (speed <= 0) return std::chrono::microseconds(0);
    const double offset = (static_cast<double>(loop) * static_cast<double>(std::max<int64_t>(0, spanMicros)) +
                           static_cast<double>(std::max<int64_t>(0, sinceFirstMicros))) / speed;
    if (offset < static_cast<double>(kMaxReplayOffset.count()))
        return std::chrono::microseconds(static_cast<int64_t>(offset));
    if (cut) *cut = true;
    return kMaxReplayOffset;
}

namespace {

// Waits for a frame's deadline and sends it; false when the replay was stopped.
bool SendInTime(const log::LogEntry& entry, size_t index, int64_t latest, const LogScan& scan, uint64_t loop,
                const ReplayOptions& options, ReplayTarget& target, ReplayPacer& pacer,
                const ReplayReports& reports, ReplayCounts* counts) {
    bool go = !pacer.Stopped();
    if (options.timing) {
        bool cut = false;
        const std::chrono::microseconds offset = ReplayOffset(latest, scan.spanMicros, loop, options.speed, &cut);
        if (cut && counts->deadlinesCut++ == 0 && reports.deadlineCut) reports.deadlineCut(entry.line);
        go = pacer.WaitUntil(offset);
    }
    if (!go) {
        counts->stopped = true;
        return false;
    }
    const long result = target.SendFrom(index, entry.frame);
    if (result == 0) ++counts->sent;
    else if (counts->refused++ == 0) counts->firstRefusal = result;
    if (reports.progress) reports.progress(*counts);
    return true;
}

// One reading of the file: sends its frames, counts what it skips. False when
// the replay ends (stopped, or the file unreadable or emptied since the scan).
bool PlayOnce(std::FILE* in, const LogScan& scan, uint64_t loop, const ReplayOptions& options,
              ReplayTarget& target, ReplayPacer& pacer, const ReplayReports& reports, ReplayCounts* counts) {
    if (!Rewind(in)) {
        counts->readFailed = true;
        return false;
    }
    ReplayLogReader reader(in);
    log::LogEntry entry;
    int64_t latest = 0;
    uint64_t tried = 0;
    size_t index = 0;
    while (reader.Next(&entry)) {
        if (!Sendable(entry, scan, &counts->skipped, &index)) continue;
        if (FdRefused(entry, index, target, &counts->skipped)) continue;
        ++tried;
        latest = std::max(latest, Micros(entry.frame.time) - scan.firstMicros);
        if (!SendInTime(entry, index, latest, scan, loop, options, target, pacer, reports, counts)) return false;
    }
    counts->readFailed = counts->readFailed || reader.ReadFailed();
    return !reader.ReadFailed() && tried > 0;
}

}  // namespace

ReplayCounts ReplayFrames(std::FILE* in, const LogScan& scan, const ReplayOptions& options, ReplayTarget& target,
                          ReplayPacer& pacer, const ReplayReports& reports) {
    ReplayCounts counts;
    if (Frames(scan) == 0) return counts;
    pacer.Start();
    for (uint64_t loop = 0; options.loops == 0 || loop < options.loops; ++loop)
        if (!PlayOnce(in, scan, loop, options, target, pacer, reports, &counts)) break;
    return counts;
}

ReplayCounts ReplayStream(std::FILE* in, const std::string& fileName, const ReplayOptions& options,
                          ReplayTarget& target, ReplayPacer& pacer, const ReplayReports& reports, LogScan* scan,
                          std::string* error) {
    ReplayCounts counts;
    ChooseBeforeReading(options, scan);
    ReplayLogReader reader(in);
    log::LogEntry entry;
    int64_t latest = 0;
    SkipCounts fdSkipped;   // FD frames the target does not send
    pacer.Start();
    while (reader.Next(&entry)) {
        if (Reported(entry, *scan) && reports.problem) reports.problem(BadLineText(fileName, entry));
        bool send = Learn(entry, scan, &latest);
        if (options.interface.empty() && options.mapped.empty() && scan->interfaces.size() > 1) {
            counts.skipped = scan->skipped;
            counts.skipped.fdFrames = fdSkipped.fdFrames;
            ChooseInterface(options.interface, scan, error);
            return counts;
        }
        const size_t index = send ? ReplayedIndex(entry.interface, *scan) : 0;
        if (send && FdRefused(entry, index, target, &fdSkipped)) send = false;
        counts.skipped = scan->skipped;
        counts.skipped.fdFrames = fdSkipped.fdFrames;
        if (send ? !SendInTime(entry, index, latest, *scan, 0, options, target, pacer, reports, &counts)
                 : pacer.Stopped()) {
            counts.stopped = true;
            return counts;
        }
    }
    counts.readFailed = reader.ReadFailed();
    Replayable(options.interface, scan, error);
    return counts;
}

SendingDevice StartSending(CCANDevice& device, const char* name, const BusOptions& given) {
    SendingDevice sending;
    BusOptions bus = given;   // a CAN interface's own rate where none is given
    std::string error;
    if (!ChooseBusRate(name, &bus, &error)) {
        std::fprintf(stderr, "qbx: %s: %s\n", name, error.c_str());
        return sending;
    }
    if (!CheckDeviceResult("Setup", device.Setup(bus.echo ? QBX_SETUP_ECHO : 0), name, device, bus)) return sending;
    const long busOn = device.BusOn(bus.bitRate, bus.isMacro);
    sending.drivesBus = busOn != QBX_E_NOT_IMPLEMENTED;
    sending.started = !sending.drivesBus || CheckDeviceResult("BusOn", busOn, name, device, bus);
    return sending;
}

bool StopSending(CCANDevice& device, const SendingDevice& sending) {
    return !sending.drivesBus || CheckResult("BusOff", device.BusOff());
}

long MappedReplayTarget::SendFrom(size_t mapped, const log::LogFrame& frame) {
    if (mapped >= routes_.size() || !routes_[mapped]) return QBX_E_NULL_POINTER;
    const long result = routes_[mapped]->Send(frame);
    if (result == QBX_OK) ++taken_[mapped];
    return result;
}

long DeviceReplayTarget::Send(const log::LogFrame& frame) {
    long result = SendOnce(frame);
    // Computed anew for each frame, so while none has been taken every frame may spend up to
    // kJoinTime here. After the first success a refusal is returned at once.
    const auto deadline = std::chrono::steady_clock::now() + kJoinTime;
    while (!joined_ && result == QBX_E_BUS_UNAVAILABLE && std::chrono::steady_clock::now() < deadline) {
        // A stop during the pause ends the retries and returns the last refusal.
        if (!SleepUnlessStopped(static_cast<uint32_t>(kJoinRetry.count()))) break;
        result = SendOnce(frame);
    }
    joined_ = joined_ || result == QBX_OK;
    return result;
}

DeviceReplayTarget::DeviceReplayTarget(CCANDevice& device, bool asRequests)
    : device_(device), asRequests_(asRequests), carriesFd_(log::DeviceCarriesFd(device)) {}

long DeviceReplayTarget::SendRequest(const log::LogFrame& frame) {
    auto* request = new (std::nothrow) CCANRequest(0);
    if (!request) return QBX_E_NO_MEMORY;
    log::FillRequest(frame, request);
    const long result = device_.Send(request);
    if (result != QBX_OK) delete request;   // not handed over
    return result;
}

long DeviceReplayTarget::SendOnce(const log::LogFrame& frame) {
    if (asRequests_ || frame.fd) return SendRequest(frame);
    unsigned char data[sizeof frame.data];
    std::memcpy(data, frame.data, sizeof data);
    return device_.Send(static_cast<long>(frame.id), static_cast<char>(frame.ext), static_cast<char>(frame.rtr),
                        static_cast<char>(frame.dlc), data);
}

void ClockPacer::Start() { start_ = std::chrono::steady_clock::now(); }

// Offsets are measured from the one fixed start, not from the previous frame, so time spent
// sending does not add up over a long replay. A deadline already past returns without sleeping.
bool ClockPacer::WaitUntil(std::chrono::microseconds offset) { return SleepUntilUnlessStopped(start_ + offset); }

bool ClockPacer::Stopped() { return StopRequested(); }

}  // namespace qbx::tool
