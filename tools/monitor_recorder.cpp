// Screen lines, log records and counts of the monitor.
#include "monitor_recorder.h"

#include "log/bus_load.h"
#include "log/candump_log.h"
#include "log/request_frames.h"
#include "tool_output.h"

namespace qbx::tool {

namespace {

void Add(const RecorderCounts& part, RecorderCounts* sum) {
    sum->frames += part.frames;
    sum->errorReports += part.errorReports;
    sum->bits += part.bits;
    sum->logged += part.logged;
}

}  // namespace

MonitorRecorder::Channel::Channel(MonitorRecorder* recorder, const std::string& device, const ScreenOptions& options)
    : forms(device, options), interface(log::InterfaceName(device)), recorder_(recorder) {}

log::LogTime MonitorRecorder::Channel::AlignLocked(bool stamped, log::LogTime stamp, log::LogTime now) {
    if (!stamped) return aligner.Unstamped(now);
    aligner.Stamped(stamp, now);
    return stamp;
}

void MonitorRecorder::Channel::OnFrame(CCANRequest* request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    const bool stamped = log::StampedTime(*request, &stamp);
    std::lock_guard<std::mutex> lock(recorder_->mutex_);
    if (recorder_->closed_) return;
    log::LogFrame frame = log::FrameFor(*request, AlignLocked(stamped, stamp, now));
    ++counts.frames;
    counts.bits += log::WorstCaseFrameBits(frame);
    recorder_->RecordLocked(*this, frame, recorder_->quiet_ ? "" : forms.FrameLine(*request, frame));
}

void MonitorRecorder::Channel::OnErrorReport(CErrRequest* request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    const bool stamped = log::StampedTime(*request, &stamp);
    std::lock_guard<std::mutex> lock(recorder_->mutex_);
    if (recorder_->closed_) return;
    const log::LogTime time = AlignLocked(stamped, stamp, now);
    log::LogFrame frame;
    if (!errorEvents.Take(*request, time, &frame)) return;   // no error happened
    ++counts.errorReports;
    recorder_->RecordLocked(*this, frame, recorder_->quiet_ ? "" : forms.ErrorLine(*request, frame));
}

MonitorRecorder::MonitorRecorder(std::FILE* screen, const std::vector<std::string>& devices,
                                 const ScreenOptions& options, std::unique_ptr<log::FrameLogWriter> log)
    : screen_(screen), quiet_(options.quiet), log_(std::move(log)) {
    const size_t width = DeviceColumnWidth(devices);
    for (const std::string& device : devices) {
        channels_.push_back(std::make_unique<Channel>(this, device, options));
        if (width > 0) channels_.back()->forms.ShowDeviceColumn(width);
    }
}

RequestObserver* MonitorRecorder::Device(size_t index) {
    return index < channels_.size() ? channels_[index].get() : nullptr;
}

// The log first: what reaches the screen is in the log's buffer already.
void MonitorRecorder::RecordLocked(Channel& channel, const log::LogFrame& frame, const std::string& line) {
    if (log_ && !logFailed_) {
        if (log_->WriteFrom(frame, channel.interface)) ++channel.counts.logged;
        else logFailed_ = true;
    }
    if (quiet_) return;
    const LineWrite written = WriteLine(screen_, line.c_str());
    if (written == LineWrite::kOk) return;
    closed_ = true;
    screenFailed_ = written == LineWrite::kFailed;
}

void MonitorRecorder::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Because the lock is held, a hook already recording finishes its line before this returns.
    closed_ = true;
}

bool MonitorRecorder::FlushLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!log_) return true;
    if (!logFailed_ && !log_->Flush()) logFailed_ = true;
    return !logFailed_;
}

RecorderCounts MonitorRecorder::WithFailuresLocked(RecorderCounts counts) const {
    counts.logFailed = logFailed_;
    counts.screenFailed = screenFailed_;
    return counts;
}

RecorderCounts MonitorRecorder::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    RecorderCounts sum;
    for (const auto& channel : channels_) Add(channel->counts, &sum);
    return WithFailuresLocked(sum);
}

RecorderCounts MonitorRecorder::Counts(size_t index) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return WithFailuresLocked(index < channels_.size() ? channels_[index]->counts : RecorderCounts{});
}

}  // namespace qbx::tool
