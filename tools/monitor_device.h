#ifndef QBX_TOOLS_MONITOR_DEVICE_H
#define QBX_TOOLS_MONITOR_DEVICE_H

// The device the qbx commands drive: a CCANDevice whose hooks hand what the
// driver reports to an observer.

#include <cstdio>
#include <mutex>
#include <string>

#include <qbxl2/can_device.h>

#include "frame_views.h"
#include "monitor_recorder.h"
#include "tool_options.h"

namespace qbx::tool {

// Whole lines to one stream from several threads. Each line is written under
// a mutex and flushed at once, so that a reader on a pipe sees it immediately.
class LineOutput {
public:
    explicit LineOutput(std::FILE* out) : out_(out) {}
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Writes `line` and a newline; dropped after Close. A failed write ends
    // the run (WriteLine) and closes the output.
    void Write(const char* line);
    // From now on Write drops its lines (the hooks may still be called while
    // the device winds down, but their lines would follow the summary).
    void Close();
    // Writes `line` and a newline also after Close.
    void WriteFinal(const char* line);
    // A write failed otherwise than by the reader going away.
    bool Failed();

private:
    void WriteLocked(const char* line);

    std::mutex mutex_;
    std::FILE* out_;
    bool closed_ = false;
    bool failed_ = false;
};

// Hooks run on driver threads, and on the caller's thread inside Send (echo),
// possibly at once; they hand each frame and error report to the observer.
class MonitorDevice : public CCANDevice {
public:
    MonitorDevice(char* name, RequestObserver* observer);
    ~MonitorDevice() override;

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;

private:
    RequestObserver* observer_;
};

// `qbx send`'s and `qbx replay`'s observer: the frames the device reports as
// sent (echo), in the chosen screen form.
class SentFramePrinter : public RequestObserver {
public:
    // `deviceColumn`: LineForms::ShowDeviceColumn's width when several
    // devices share the output, else 0.
    SentFramePrinter(LineOutput* output, std::string device, const ScreenOptions& options, size_t deviceColumn = 0)
        : output_(output), forms_(std::move(device), options) {
        if (deviceColumn > 0) forms_.ShowDeviceColumn(deviceColumn);
    }
    void OnFrame(CCANRequest* request) override;
    void OnErrorReport(CErrRequest*) override {}

private:
    LineOutput* output_;
    std::mutex mutex_;   // the forms keep the previous line's time
    LineForms forms_;
};

}  // namespace qbx::tool

#endif
