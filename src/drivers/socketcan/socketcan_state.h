#ifndef QBX_DRIVERS_SOCKETCAN_SOCKETCAN_STATE_H
#define QBX_DRIVERS_SOCKETCAN_SOCKETCAN_STATE_H

// What the CAN interface driver keeps beside the driver base's fields.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include <qbxl2/requests.h>

#include "boards/acceptance_rules.h"
#include "drivers/socketcan/socketcan_conversion.h"
#include "host/socketcan_mapping.h"

// The requests sent with echo on whose frames the kernel has not given back
// yet, in the order sent (sends are serialised by the send lock, so this is the
// kernel's order too). Fixed room: no allocation per frame.
class QBXPendingEchoes {
public:
    static constexpr size_t kRoom = 1024;   // far beyond what a socket's send buffer holds

    bool Full() const { return count_ == kRoom; }
    size_t Size() const { return count_; }
    void Push(CCANRequest* request) {
        slots_[(first_ + count_) % kRoom] = request;
        ++count_;
    }
    CCANRequest* Front() const { return count_ ? slots_[first_] : nullptr; }
    CCANRequest* PopFront() {
        if (count_ == 0) return nullptr;
        CCANRequest* request = slots_[first_];
        first_ = (first_ + 1) % kRoom;
        --count_;
        return request;
    }
    // Removes the last one pushed (its send failed).
    CCANRequest* PopBack() {
        if (count_ == 0) return nullptr;
        --count_;
        return slots_[(first_ + count_) % kRoom];
    }

private:
    CCANRequest* slots_[kRoom] = {};
    size_t first_ = 0;
    size_t count_ = 0;
};

// What the service thread does with one frame it took.
enum class QBXSocketCanStep : uint8_t { kSkip, kReport, kEcho, kErrors };

// The service thread's room for one batch of frames, kept with the driver so
// a wake neither allocates nor clears it (only the entries taken are written).
struct QBXSocketCanBatch {
    static constexpr int kFrames = 64;   // frames one wake takes (one recvmmsg)

    qbx::CanFrame frames[kFrames];
    bool own[kFrames];
    qbx::native::ErrorReports reports[kFrames];   // of the error frames
};

struct QBXSocketCanState {
    // Set by the constructor, then only read.
    char interfaceName[qbx::native::kInterfaceNameSize] = {};
    int64_t calendarStartUs = 0;   // the driver's construction time on the calendar clock

    // Guards the rest: the application's thread changes it, the service thread
    // takes it once per batch of frames.
    mutable std::mutex mutex;
    qbx::host::ControllerState controller;   // on the bus, listen-only, error state, counters
    bool listenOnlyAsked = false;   // SetListenOnlyMode since the setup or reset
    bool interfaceListens = false;  // on an interface in a listen-only mode nobody asked for
    bool echoOwn = false;           // the socket receives its own frames (setup flag 0x2)
    uint8_t quota = 0;              // bus errors still to report
    uint32_t dataBitRate = 0;       // CAN FD data phase asked by the configuration (bit/s; 0: none)
    qbx::board::AcceptanceRules rules;
    QBXPendingEchoes pending;
    std::string problem;

    // The service thread's alone (set by Setup before the thread starts).
    QBXSocketCanBatch batch;
    uint32_t dropped = 0;           // the kernel's drop counter last seen

    // Held across a send with echo on: the frame is listed before it goes out
    // and listed frames go out in list order.
    std::mutex sendMutex;
};

#endif
