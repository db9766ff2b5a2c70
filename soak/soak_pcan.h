#ifndef QBX_SOAK_SOAK_PCAN_H
#define QBX_SOAK_SOAK_PCAN_H

// PeliCAN delivery pairs: two emulated boards on a virtual bus of their own,
// one sending numbered frames through its facade, one receiving them, while
// a chaos thread makes the boards stop answering and resume, changes the
// receiver's filter rules (outside the identifiers sent) and queries status.
// The emulation promises that a frame the sender's Send accepted reaches the
// receiver's board; the receiver's board may drop records only when its queue
// is full, and counts that. So at the end:
//   sent - dropped <= received <= sent, and the numbers arrive in order.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "soak_common.h"

namespace qbx::soak {

class DeliveryPair {
public:
    DeliveryPair(int index, const Options& options, Counters& counters);
    ~DeliveryPair();
    // Starts both devices and the threads; false when a device does not start.
    bool Start(StopFlag& stop);
    // After the stop: joins the threads, lets every board answer, and waits
    // (with a deadline) until the records in flight have been read.
    void Finish();
    // Writes the pair's figures; false when the delivery promise was broken.
    bool Report() const;

    uint64_t Sent() const;
    uint64_t Received() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::soak

#endif
