#ifndef QBX_TOOLS_MONITOR_DEVICE_H
#define QBX_TOOLS_MONITOR_DEVICE_H

// The device the qbx commands drive: a CCANDevice whose hooks print what the
// driver reports as the library's own text lines.

#include <atomic>
#include <cstdio>
#include <mutex>

#include <qbxl2/can_device.h>

#include "tool_options.h"

namespace qbx::tool {

// Whole lines to one stream from several threads. Each line is written under
// a mutex and flushed at once, so that a reader on a pipe sees it immediately.
class LineOutput {
public:
    explicit LineOutput(std::FILE* out) : out_(out) {}
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Writes `line` and a newline; dropped after Close.
    void Write(const char* line);
    // From now on Write drops its lines (the hooks may still be called while
    // the device winds down, but their lines would follow the summary).
    void Close();
    // Writes `line` and a newline also after Close.
    void WriteFinal(const char* line);

private:
    void WriteLocked(const char* line);

    std::mutex mutex_;
    std::FILE* out_;
    bool closed_ = false;
};

// Hooks run on driver threads, and on the caller's thread inside Send (echo),
// possibly at once; they only render and hand the line to the LineOutput.
class MonitorDevice : public CCANDevice {
public:
    enum class Shown {
        kEverything,   // every frame and every error report
        kSentFrames,   // only frames the device reports as sent (echo)
    };

    MonitorDevice(char* name, LineOutput* output, const DisplayOptions& display, Shown shown);
    ~MonitorDevice() override;

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;

    // Error reports seen so far.
    unsigned long ErrorReports() const { return errorReports_.load(); }

private:
    LineOutput* output_;
    DisplayOptions display_;
    Shown shown_;
    std::atomic<unsigned long> errorReports_{0};
};

}  // namespace qbx::tool

#endif
