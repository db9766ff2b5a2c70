#ifndef QBX_TOOLS_MONITOR_RECORDER_H
#define QBX_TOOLS_MONITOR_RECORDER_H

// What `qbx monitor` does with each frame and error report: one screen line in
// the chosen form, one log record, and the counts behind the summary. Hooks of
// one device may run on two threads at once; everything happens under one
// lock, so the screen and the log see the same order, and a line on the screen
// is always in the log as well. An error report that tells no error (a board's
// "error active" on a bus that is active) is neither shown, logged nor
// counted. When a screen line cannot be written (the reader of a pipe went
// away) the recorder closes: the log ends with that line's record and the run
// is asked to end.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <qbxl2/requests.h>

#include "frame_views.h"
#include "log/buffered_file.h"
#include "log/request_frames.h"
#include "tool_options.h"

namespace qbx::tool {

struct RecorderCounts {
    uint64_t frames = 0;         // frames (not error reports)
    uint64_t errorReports = 0;
    uint64_t bits = 0;           // worst-case bus bits of the frames
    uint64_t logged = 0;         // records handed to the log
    bool logFailed = false;
    bool screenFailed = false;   // writing a line failed (not by the reader going away)
};

// Receives what a MonitorDevice's hooks get.
class RequestObserver {
public:
    virtual ~RequestObserver() = default;
    virtual void OnFrame(CCANRequest* request) = 0;
    virtual void OnErrorReport(CErrRequest* request) = 0;
};

class MonitorRecorder : public RequestObserver {
public:
    // `log` may be null. Does not own `screen`.
    MonitorRecorder(std::FILE* screen, std::string device, ScreenOptions options,
                    std::unique_ptr<log::FrameLogWriter> log);

    void OnFrame(CCANRequest* request) override;
    void OnErrorReport(CErrRequest* request) override;

    // From now on requests are neither shown nor logged (the device may still
    // report while it winds down; those would follow the summary).
    void Close();
    // Hands the log's buffer to the file; false when writing failed.
    bool FlushLog();
    RecorderCounts Counts() const;

private:
    // The request's time on the drivers' clock (see TimeAligner); `stamped`
    // and `stamp` from StampedTime, taken before the lock.
    log::LogTime AlignLocked(bool stamped, log::LogTime stamp, log::LogTime now);
    void RecordLocked(const log::LogFrame& frame, const std::string& line);

    mutable std::mutex mutex_;
    std::FILE* screen_;
    bool quiet_;
    LineForms forms_;
    std::unique_ptr<log::FrameLogWriter> log_;
    RecorderCounts counts_;
    bool closed_ = false;
    log::TimeAligner aligner_;
    log::ErrorEvents errorEvents_;   // state reports that tell no change are left out
};

}  // namespace qbx::tool

#endif
