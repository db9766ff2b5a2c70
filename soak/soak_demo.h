#ifndef QBX_SOAK_SOAK_DEMO_H
#define QBX_SOAK_SOAK_DEMO_H

// Simulated devices under chaos: application threads call every operation on
// random devices in random order (including destruction and re-creation),
// while hooks on both simulator threads call back into their device (BusOn,
// BusOff, rule changes, Send) or destroy it. Frames are counted; the simulated
// device promises no delivery (filters, bus off, restarts), only safety.

#include <memory>

#include "soak_common.h"

namespace qbx::soak {

class DemoChaos {
public:
    DemoChaos(const Options& options, Counters& counters);
    ~DemoChaos();
    void Start(StopFlag& stop);
    // Joins the application threads and destroys every device.
    void Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::soak

#endif
