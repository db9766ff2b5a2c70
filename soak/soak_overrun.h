#ifndef QBX_SOAK_SOAK_OVERRUN_H
#define QBX_SOAK_SOAK_OVERRUN_H

// The PeliCAN board's full queue: a peer sends numbered frames in bursts
// larger than a small board queue while the driver has stopped reading
// (the board refuses its requests, or its hook holds the service thread),
// then reading resumes without another frame arriving. Every frame must be
// accounted for: delivered in order, or dropped by the full queue, each gap
// in the numbers reported by an overrun error report before the next frame;
// and the driver must catch up once it can read again.

#include <memory>

#include "soak_common.h"

namespace qbx::soak {

class OverrunSoak {
public:
    OverrunSoak(const Options& options, Counters& counters);
    ~OverrunSoak();
    // Starts the device and the burst thread; false when the device does not start.
    bool Start(StopFlag& stop);
    // After the stop: joins the thread, lets the driver read, waits for the rest.
    void Finish();
    // Writes the figures; false when a frame is unaccounted for or the driver
    // did not catch up after reading resumed.
    bool Report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::soak

#endif
