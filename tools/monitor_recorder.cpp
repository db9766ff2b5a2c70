// Screen lines, log records and counts of the monitor.
#include "monitor_recorder.h"

#include "log/bus_load.h"
#include "log/request_frames.h"
#include "tool_output.h"

namespace qbx::tool {

MonitorRecorder::MonitorRecorder(std::FILE* screen, std::string device, ScreenOptions options,
                                 std::unique_ptr<log::FrameLogWriter> log)
    : screen_(screen), device_(std::move(device)), options_(options), log_(std::move(log)) {}

std::string MonitorRecorder::TextLine(CRequest* request) const {
    return request->ToString(options_.display.flags, options_.display.format);
}

LineTimes MonitorRecorder::TimesLocked(const log::LogFrame& frame) {
    if (!seenFirst_) {
        seenFirst_ = true;
        first_ = previous_ = frame.time;
    }
    LineTimes times{frame.time, previous_, first_};
    previous_ = frame.time;
    return times;
}

log::LogTime MonitorRecorder::AlignLocked(bool stamped, log::LogTime stamp, log::LogTime now) {
    if (!stamped) return aligner_.Unstamped(now);
    aligner_.Stamped(stamp, now);
    return stamp;
}

// The request's own line in the chosen form; `json` renders the JSON form.
template <typename Json>
std::string MonitorRecorder::LineLocked(CRequest* request, const log::LogFrame& frame, Json json) {
    if (options_.quiet) return "";
    switch (options_.form) {
        case OutputForm::kText: return TextLine(request);
        case OutputForm::kCandump: return CandumpScreenLine(frame, device_, options_.time, TimesLocked(frame));
        case OutputForm::kJson: break;
    }
    return json();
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
    RecordLocked(frame, LineLocked(request, frame, [&] {
                     return JsonFrameLine(frame, device_, request->direction, request->number);
                 }));
}

void MonitorRecorder::OnErrorReport(CErrRequest* request) {
    const log::LogTime now = log::Now();
    log::LogTime stamp;
    const bool stamped = log::StampedTime(*request, &stamp);
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) report[i] = request->dataArea[i];
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    log::LogFrame frame = log::FrameFor(*request, AlignLocked(stamped, stamp, now));
    ++counts_.errorReports;
    RecordLocked(frame, LineLocked(request, frame, [&] { return JsonErrorLine(frame, device_, report); }));
}

// The log first: what reaches the screen is in the log's buffer already.
void MonitorRecorder::RecordLocked(const log::LogFrame& frame, const std::string& line) {
    if (log_ && !counts_.logFailed) {
        if (log_->Write(frame)) ++counts_.logged;
        else counts_.logFailed = true;
    }
    if (options_.quiet) return;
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
