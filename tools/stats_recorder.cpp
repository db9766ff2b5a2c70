// The frames and error reports behind `qbx stats`.
#include "stats_recorder.h"

#include <qbxl2/requests.h>

#include "log/bus_load.h"
#include "log/request_frames.h"

namespace qbx::tool {

namespace {

constexpr double kMicrosPerSecond = 1e6;

// Several of these bits can be set at once, so the most severe is tested first: with bits 6 and 5
// both set the answer is "error-passive", not "error-warning". The results are string literals, so
// BusHealth can keep and copy the pointer.
const char* StateFromSr(uint8_t sr) {
    if (sr & QBX_SR_BUS_OFF) return "bus-off";
    if (sr & QBX_SR_ERROR_PASSIVE) return "error-passive";
    if (sr & QBX_SR_ERROR_WARNING) return "error-warning";
    return "error-active";
}

void TakeCounters(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], BusHealth* health) {
    health->rxerr = report[QBX_ERROR_BYTE_RXERR];
    health->txerr = report[QBX_ERROR_BYTE_TXERR];
    health->countersKnown = true;
}

}  // namespace

// Does no locking itself; OnErrorReport calls it with the recorder's mutex held. A report with an
// unlisted code still counts in `reports`.
void TakeErrorReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], BusHealth* health) {
    ++health->reports;
    switch (report[QBX_ERROR_BYTE_CODE]) {
        case QBX_ERROR_STATE:
            health->state = StateFromSr(report[QBX_ERROR_BYTE_SR]);
            TakeCounters(report, health);
            break;
        case QBX_ERROR_BUS:
            // A bus error brings fresh counters but leaves the state as the last state report set
            // it.
            ++health->busErrors;
            TakeCounters(report, health);
            break;
        case QBX_ERROR_OVERRUN:
        case QBX_ERROR_RX_QUEUE_FULL:
        case QBX_ERROR_TX_QUEUE_FULL:
            ++health->overruns;
            break;
        default:
            break;
    }
}

StatsRecorder::StatsRecorder() : start_(Clock::now()), table_(0) {}

// start_ is set only in the constructor, so reading it needs no lock.
int64_t StatsRecorder::MicrosSinceStart() const {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
}

void StatsRecorder::OnFrame(CCANRequest* request) {
    const log::LogFrame frame = log::FrameFor(*request, log::LogTime{});
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;
    // The time is taken under the lock, so frames from two threads enter the table in time order.
    table_.Add(frame, MicrosSinceStart());
    ++frames_;
    intervalBits_ += log::WorstCaseFrameBits(frame);
}

void StatsRecorder::OnErrorReport(CErrRequest* request) {
    uint8_t report[QBX_ERROR_REPORT_SIZE];
    for (int i = 0; i < QBX_ERROR_REPORT_SIZE; ++i) report[i] = request->dataArea[i];
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) TakeErrorReport(report, &health_);
}

// Waits for a hook that holds the lock; once this returns, the totals stand still and Snapshot can
// still read them.
void StatsRecorder::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

StatsSnapshot StatsRecorder::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = MicrosSinceStart();
    StatsSnapshot snapshot;
    snapshot.seconds = static_cast<double>(now) / kMicrosPerSecond;
    snapshot.intervalSeconds = static_cast<double>(now - lastSnapshotMicros_) / kMicrosPerSecond;
    snapshot.rows = table_.Snapshot(now);
    snapshot.frames = frames_;
    snapshot.otherFrames = table_.OtherFrames();
    snapshot.intervalBits = intervalBits_;
    snapshot.health = health_;
    // Only the interval values restart, under the same lock as the reading, so each counted frame
    // falls into exactly one interval. Snapshots at 1.0 s and 3.5 s give the second one seconds
    // 3.5 and intervalSeconds 2.5.
    intervalBits_ = 0;
    lastSnapshotMicros_ = now;
    return snapshot;
}

}  // namespace qbx::tool
