#ifndef QBX_SOAK_SOAK_STOP_H
#define QBX_SOAK_SOAK_STOP_H

// Hooks that stop their device while application threads call it: for each
// device kind with a driver thread (PeliCAN board, DPM board, USB adapter) a
// rig streams frames from a peer node on its bus, and cycles run one after
// the other on a new facade each:
//   storm   every caller thread switches the bus on and off, sends and asks
//           for the status at once;
//   stop    the callers run every operation in random order while a hook
//           (OnMessage or OnStatus, chosen at random, sometimes after a Send
//           of its own) calls StopDevice; when no hook does so soon, the
//           cycle's own thread stops the device with the calls running (in
//           some cycles it does so at once).
// Once the stop has returned, every call must answer -6; the facade is
// destroyed after the callers have left it.

#include <memory>
#include <string>
#include <thread>

#include "soak_common.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace qbx::soak {

// A peer node at 500 kbit/s on a bus of its own that sends a frame about
// every millisecond while streaming.
class StreamingPeer {
public:
    explicit StreamingPeer(const std::string& busName);
    ~StreamingPeer();
    const std::shared_ptr<emu::VirtualBus>& Bus() const { return bus_; }
    void Start();
    void Stop();

private:
    std::shared_ptr<emu::VirtualBus> bus_;
    std::unique_ptr<emu::TestNode> node_;
    StopFlag stop_;
    std::thread feeder_;
};

// A device kind on its own bus with a peer that streams frames.
class StopRig {
public:
    virtual ~StopRig() = default;
    virtual const char* Kind() const = 0;   // counter prefix: "pcan", "dpm", "usb"
    virtual std::string DeviceName() const = 0;
    // False when the board or adapter could not be made.
    virtual bool Ok() const = 0;
    virtual StreamingPeer& Peer() = 0;
};

std::unique_ptr<StopRig> MakePcanStopRig();
std::unique_ptr<StopRig> MakeDpmStopRig();

class StopChaos {
public:
    StopChaos(const Options& options, Counters& counters);
    ~StopChaos();
    // False when a rig could not be made.
    bool Start(StopFlag& stop);
    // Ends the cycles and joins every thread.
    void Finish();
    // Writes the part's figures; false when a stopped device answered a call
    // other than with -6.
    bool Report() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::soak

#endif
