#ifndef QBX_HOST_SOCKETCAN_CONTROLLER_H
#define QBX_HOST_SOCKETCAN_CONTROLLER_H

// A CAN controller on a Linux CAN interface: one raw CAN socket bound to the
// interface. The board's kernel-driver side runs on it as on the emulated
// SJA1000 model:
//   bit timing   Start derives bit rate and sample point from BTR0/BTR1. An
//                interface with bit timing ("can") that is up at that rate
//                (and in the asked listen-only mode, or any where none was
//                asked) is used as it is; else
//                the controller sets rate and mode and brings it up, which
//                needs CAP_NET_ADMIN; without it Start fails and Problem()
//                names the `ip link` command to run. Interfaces without bit
//                timing (vcan) take any rate; one that is down is brought up
//                where permitted. A controller the kernel holds bus-off is
//                restarted (where permitted), as a start from bus-off recovers,
//                unless the kernel restarts it itself (restart-ms).
//   counters     status queries (QueryStatus) give the kernel's error counters
//                where its driver reports them, read at that moment; else
//                those of the last error frame that carried them.
//   listen-only  the interface's listen-only control mode, set as the board
//                asks (SetListenOnly since the open or reset); where it has
//                not asked, the interface keeps the mode it has, and a send
//                on one in listen-only is refused. On interfaces without control
//                modes (vcan) the controller itself sends nothing, which is
//                all listen-only means where no acknowledge exists.
//   receive      no thread of its own: the socket is attached to the driver's
//                event (WatchWith), so the driver's wait ends when the socket
//                has data, and the board pulls from it (Take, in its pending
//                and read requests) on the driver's thread: frames with the
//                kernel's receive time, error frames as state changes and bus
//                errors (host/socketcan_mapping.h), the kernel's drop counter
//                as an overrun. Frames that arrive while stopped are not kept.
//   send         a full transmit queue (ENOBUFS) is waited for and retried
//                within kSendRetryMs, then the frame is refused. A probe of
//                bit-rate detection (SendAndConfirm) counts as acknowledged
//                only when the interface gives it back as sent.
//   filters      the board's acceptance rules become kernel CAN filters
//                where they fit; the board checks every frame as well.
//
// Threads: all members are thread-safe; events are reported without the
// state lock held, on the thread that called Start, Stop or Reset; Take
// reports nothing, it hands its caller what it took.

#include <atomic>
#include <mutex>
#include <string>

#include "boards/acceptance_rules.h"
#include "boards/can_controller.h"
#include "host/socketcan_mapping.h"

namespace qbx::os {
struct CanInterfaceInfo;
}  // namespace qbx::os

namespace qbx::host {

class SocketCanController final : public board::CanController {
public:
    static constexpr unsigned kSendRetryMs = 100;     // waiting for transmit room in all
    static constexpr unsigned kSendWaitStepMs = 10;   // one wait for room in the socket
    static constexpr unsigned kConfirmMs = 100;       // waiting for a sent frame to come back
    static constexpr int kReceiveBatch = 64;   // frames of one probe confirmation read

    // Where the bit rate comes from: the loaded bus timing (a board whose
    // driver runs the bus), or the interface as it is configured (FullCAN).
    enum class Rate : uint8_t { kBusTiming, kInterfaces };

    explicit SocketCanController(std::string interfaceName, Rate rate = Rate::kBusTiming);
    ~SocketCanController() override;

    const std::string& InterfaceName() const { return interface_; }
    // Opens the socket (the board's open); false when the interface or CAN
    // sockets are missing. Close ends it (the board's close).
    bool Open();
    void Close();
    // Why the last Open or Start failed ("" when it did not).
    std::string Problem() const;

    // board::CanController.
    void SetEvents(board::CanControllerEvents* events) override;
    void LoadBitTiming(board::BitTiming timing) override;
    board::BitTiming LoadedBitTiming() const override;
    void SetListenOnly(bool on) override;
    board::StartResult Start() override;
    void Stop() override;
    void Reset() override;
    board::SendResult Send(const board::CanFrame& frame) override;
    // Sends through a socket of its own that receives its own frames: the
    // interface gives the frame back once it went out, which on a real
    // controller means another node acknowledged it (vcan gives it back at
    // once). Waits for that at most kConfirmMs.
    board::SendResult SendAndConfirm(const board::CanFrame& frame, bool* acknowledged) override;
    board::ControllerStatus Status() const override;
    board::ControllerStatus QueryStatus() override;
    void Shutdown() override;
    void WatchWith(QBXHandle event) override;
    bool HasOwnQueue() const override { return true; }
    bool Take(board::Intake& into, size_t max) override;
    void AcceptanceChanged(const board::AcceptanceRules& rules) override;

private:
    // Changes the state under the lock and reports a state change it caused.
    template <class Change>
    void Command(Change change);
    void ApplyFiltersLocked();
    void Report(const board::ControllerError& error);
    void Discard();
    void TakeErrorFrame(const CanFrame& frame, board::Intake& into, bool* onBus);
    void TakeDrops(uint32_t dropped, board::Intake& into);
    // The socket for a send while on the bus and not listen-only; else why not.
    board::SendResult SendingSocket(QBXHandle* socket);
    void SetProblem(std::string text);

    const std::string interface_;
    const Rate rate_;
    std::atomic<board::CanControllerEvents*> events_{nullptr};
    std::mutex receiveMutex_;   // one drain at a time

    mutable std::mutex mutex_;
    QBXHandle socket_ = QBX_NO_HANDLE;
    QBXHandle watched_ = QBX_NO_HANDLE;
    ControllerState state_;
    board::BitTiming timing_;
    bool listenOnlyAsked_ = false;  // SetListenOnly called since the open or reset
    bool interfaceListens_ = false; // started on an interface in listen-only nobody asked for
    uint32_t dropped_ = 0;          // the kernel's drop counter last seen
    board::AcceptanceRules rules_;   // the board's, for the kernel filters
    bool filtersDirty_ = false;
    std::string problem_;
};

}  // namespace qbx::host

#endif
