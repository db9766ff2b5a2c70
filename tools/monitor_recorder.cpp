// Screen lines, log records and counts of the monitor.
#include "monitor_recorder.h"

#include "log/bus_load.h"
#include "log/request_frames.h"
#include "tool_output.h"

namespace qbx::tool {

MonitorRecorder::MonitorRecorder(std::FILE* screen, std::string device, ScreenOptions options,
                                 std::unique_ptr<log::FrameLogWriter> log)
    : screen_(screen), quiet_(options.quiet), forms_(std::move(device), options), log_(std::move(log)) {}

log::LogTime MonitorRecorder::AlignLocked(bool stamped, log::LogTime stamp, log::LogTime now) {
    if (!stamped) return aligner_.Unstamped(now);
    aligner_.Stamped(stamp, now);
    return stamp;
}

void MonitorRecorder::OnFrame(CCANRequest* request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    const bool stamped = log::StampedTime(*request, &stamp);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    log::LogFrame frame = log::FrameFor(*request, AlignLocked(stamped, stamp, now));
    ++counts_.frames;
    counts_.bits += log::WorstCaseFrameBits(frame);
    RecordLocked(frame, quiet_ ? "" : forms_.FrameLine(*request, frame));
}

void MonitorRecorder::OnErrorReport(CErrRequest* request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    const bool stamped = log::StampedTime(*request, &stamp);
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    const log::LogTime time = AlignLocked(stamped, stamp, now);
    log::LogFrame frame;
    if (!errorEvents_.Take(*request, time, &frame)) return;   // no error happened
    ++counts_.errorReports;
    RecordLocked(frame, quiet_ ? "" : forms_.ErrorLine(*request, frame));
}

// The log first: what reaches the screen is in the log's buffer already.
void MonitorRecorder::RecordLocked(const log::LogFrame& frame, const std::string& line) {
    if (log_ && !counts_.logFailed) {
        if (log_->Write(frame)) ++counts_.logged;
        else counts_.logFailed = true;
    }
    if (quiet_) return;
    const LineWrite written = WriteLine(screen_, line.c_str());
    if (written == LineWrite::kOk) return;
    closed_ = true;
    counts_.screenFailed = written == LineWrite::kFailed;
}

void MonitorRecorder::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool MonitorRecorder::FlushLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!log_) return true;
    if (!counts_.logFailed && !log_->Flush()) counts_.logFailed = true;
    return !counts_.logFailed;
}

RecorderCounts MonitorRecorder::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

}  // namespace qbx::tool
