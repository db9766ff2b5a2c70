#ifndef QBX_TOOLS_STATS_RECORDER_H
#define QBX_TOOLS_STATS_RECORDER_H

// What `qbx stats` keeps of a device's frames and error reports: the
// per-identifier table, the bits of the frames received (for the bus load)
// and the controller's state from its error reports. The hooks may run on two
// threads at once; everything is kept under one lock.
//
// The state follows the last error-state report (sr bit 7 bus-off, bit 5
// error-passive, bit 6 error-warning, else error-active); its counters rxerr
// and txerr come from the last report that carries them (state reports and
// bus errors). Before a state report the state is "error-active".

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/report_layout.h>

#include "id_stats.h"
#include "monitor_recorder.h"

namespace qbx::tool {

struct BusHealth {
    const char* state = "error-active";
    bool countersKnown = false;
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
    uint64_t busErrors = 0;
    uint64_t overruns = 0;     // overrun and queue-full reports
    uint64_t reports = 0;      // error reports of any kind
};

// The health after one more error report (its eight data bytes).
void TakeErrorReport(const uint8_t (&report)[QBX_ERROR_REPORT_SIZE], BusHealth* health);

// One refresh of the view.
struct StatsSnapshot {
    double seconds = 0;            // since the start
    double intervalSeconds = 0;    // since the previous snapshot
    std::vector<IdRow> rows;
    uint64_t frames = 0;           // since the start, other identifiers included
    uint64_t otherFrames = 0;      // of identifiers beyond the table's capacity
    uint64_t intervalBits = 0;     // worst-case bits of the frames in the interval
    BusHealth health;
    bool statusKnown = false;      // the device's status could be read
    bool busUnavailable = false;   // it said the bus cannot carry frames
};

class StatsRecorder : public RequestObserver {
public:
    using Clock = std::chrono::steady_clock;

    StatsRecorder();

    void OnFrame(CCANRequest* request) override;
    void OnErrorReport(CErrRequest* request) override;

    // Frames and reports arriving from now on are dropped.
    void Close();
    StatsSnapshot Snapshot();

private:
    int64_t MicrosSinceStart() const;

    std::mutex mutex_;
    Clock::time_point start_;
    IdStatsTable table_;
    BusHealth health_;
    uint64_t frames_ = 0;
    uint64_t intervalBits_ = 0;
    int64_t lastSnapshotMicros_ = 0;
    bool closed_ = false;
};

}  // namespace qbx::tool

#endif
