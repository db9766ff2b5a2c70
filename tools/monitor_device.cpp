// Line output and the printing hooks of the qbx device.
#include "monitor_device.h"

#include <qbxl2/result_codes.h>

#include "can_names.h"
#include "log/request_frames.h"
#include "tool_output.h"

namespace qbx::tool {

void LineOutput::Write(const char* line) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) WriteLocked(line);
}

void LineOutput::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

void LineOutput::WriteFinal(const char* line) {
    std::lock_guard<std::mutex> lock(mutex_);
    WriteLocked(line);
}

bool LineOutput::Failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

void LineOutput::WriteLocked(const char* line) {
    const LineWrite written = WriteLine(out_, line);
    if (written == LineWrite::kOk) return;
    closed_ = true;
    failed_ = failed_ || written == LineWrite::kFailed;
}

// A bare CAN interface name opens the interface itself (can_names.h).
MonitorDevice::MonitorDevice(char* name, RequestObserver* observer)
    : CCANDevice(DeviceNameFor(name).data()), observer_(observer) {}

// The driver's threads call the hooks above; they must end before this part goes.
MonitorDevice::~MonitorDevice() { StopDevice(); }

long MonitorDevice::OnMessage(CCANRequest* request) {
    observer_->OnFrame(request);
    return QBX_DECLINED;
}

long MonitorDevice::OnError(CErrRequest* request) {
    observer_->OnErrorReport(request);
    return QBX_DECLINED;
}

void SentFramePrinter::OnFrame(CCANRequest* request) {
    if (request->direction != QBX_DIRECTION_TX) return;
    log::LogTime time;
    if (!log::StampedTime(*request, &time)) time = log::Now();
    std::string line;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        line = forms_.FrameLine(*request, log::FrameFor(*request, time));
    }
    output_->Write(line.c_str());
}

}  // namespace qbx::tool
