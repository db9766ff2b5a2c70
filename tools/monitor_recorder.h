#ifndef QBX_TOOLS_MONITOR_RECORDER_H
#define QBX_TOOLS_MONITOR_RECORDER_H

// What `qbx monitor` does with each frame and error report of its devices: one
// screen line in the chosen form, one log record (naming the device), and the
// counts behind the summary, per device. Hooks of one device may run on two
// threads at once, and several devices report at once; everything happens
// under one lock, so the screen and the log see the same order, and a line on
// the screen is always in the log as well. An error report that tells no error
// (a board's "error active" on a bus that is active) is neither shown, logged
// nor counted. When a screen line cannot be written (the reader of a pipe went
// away) the recorder closes: the log ends with that line's record and the run
// is asked to end.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

class MonitorRecorder {
public:
    // `log` may be null. Does not own `screen`. The devices' names, in the
    // order Device takes: each names its screen lines and log records; with
    // several, the text form's lines get a device column (LineForms).
    MonitorRecorder(std::FILE* screen, const std::vector<std::string>& devices, const ScreenOptions& options,
                    std::unique_ptr<log::FrameLogWriter> log);
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // What the device at `index` reports goes here (for MonitorDevice); it
    // lives as long as the recorder.
    RequestObserver* Device(size_t index);
    size_t Devices() const { return channels_.size(); }

    // From now on requests are neither shown nor logged (the devices may still
    // report while they wind down; those would follow the summary).
    void Close();
    // Hands the log's buffer to the file; false when writing failed.
    bool FlushLog();
    // The counts of all devices together, and of the device at `index`.
    RecorderCounts Counts() const;
    RecorderCounts Counts(size_t index) const;

private:
    // One device's line forms, clock alignment and counts.
    class Channel : public RequestObserver {
    public:
        Channel(MonitorRecorder* recorder, const std::string& device, const ScreenOptions& options);
        void OnFrame(CCANRequest* request) override;
        void OnErrorReport(CErrRequest* request) override;

        LineForms forms;
        std::string interface;     // the log's interface field
        RecorderCounts counts;     // its own failure flags unused
        log::TimeAligner aligner;
        log::ErrorEvents errorEvents;   // state reports that tell no change are left out

    private:
        // The request's time on the driver's clock (see TimeAligner); `stamped`
        // and `stamp` from StampedTime, taken before the lock.
        log::LogTime AlignLocked(bool stamped, log::LogTime stamp, log::LogTime now);

        MonitorRecorder* recorder_;
    };

    void RecordLocked(Channel& channel, const log::LogFrame& frame, const std::string& line);
    RecorderCounts WithFailuresLocked(RecorderCounts counts) const;

    mutable std::mutex mutex_;
    std::FILE* screen_;
    bool quiet_;
    std::unique_ptr<log::FrameLogWriter> log_;
    std::vector<std::unique_ptr<Channel>> channels_;
    bool closed_ = false;
    bool logFailed_ = false;
    bool screenFailed_ = false;
};

}  // namespace qbx::tool

#endif
