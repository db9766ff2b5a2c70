#ifndef QBX_BOARDS_CAN_CONTROLLER_H
#define QBX_BOARDS_CAN_CONTROLLER_H

// The one interface through which a board's kernel-driver side reaches a CAN
// bus: send a frame, receive frames and error events, load bit timing,
// listen-only, bus on and off, error counters. The emulation's virtual bus
// model (Sja1000Model) implements it, and so does the library's SocketCAN
// controller (src/host), which reaches a Linux CAN interface.

#include <cstddef>
#include <cstdint>

#include <qbxl2/export.h>

#include <qbxl2/report_layout.h>

#include "formats/bus_timing.h"
#include "formats/can_frame.h"

namespace qbx::board {

class AcceptanceRules;

// Frames are the library's one CAN frame type (formats/can_frame.h).
using qbx::CanFrame;

// SJA1000 (PeliCAN mode) register values as the board reports them.
namespace sja1000 {

// Status register (sr) as the board reports it in status replies and error
// state records. Bits 7, 6, 3 and 2 are the chip's own; bit 5 and bit 0 carry
// the board's view of the bus state, so that a reader that follows bit 0
// learns whether the controller takes part in bus traffic:
//   bit 7 BS  bus-off
//   bit 6 ES  error warning: a counter reached the warning limit (96)
//   bit 5 EP  error passive: a counter reached 128 (board's own bit)
//   bit 3 TCS transmission complete (last requested frame went out)
//   bit 2 TBS transmit buffer released (set whenever the controller is idle)
//   bit 0 OFF not on the bus: stopped (reset mode) or bus-off
constexpr uint8_t kSrBusOff = QBX_SR_BUS_OFF;
constexpr uint8_t kSrErrorWarning = QBX_SR_ERROR_WARNING;
constexpr uint8_t kSrErrorPassive = QBX_SR_ERROR_PASSIVE;
constexpr uint8_t kSrTransmitComplete = QBX_SR_TRANSMIT_COMPLETE;
constexpr uint8_t kSrTransmitBufferFree = QBX_SR_TRANSMIT_BUFFER_FREE;
constexpr uint8_t kSrOffBus = QBX_SR_OFF_BUS;

// Mode register (mr).
constexpr uint8_t kMrResetMode = QBX_MR_RESET_MODE;
constexpr uint8_t kMrListenOnly = QBX_MR_LISTEN_ONLY;

// Error code capture register (ecc): bits 7-6 error type, bit 5 direction
// (1 = during reception), bits 4-0 the frame segment.
constexpr uint8_t kEccBitError = 0x00;
constexpr uint8_t kEccFormError = 0x40;
constexpr uint8_t kEccStuffError = 0x80;
constexpr uint8_t kEccOtherError = 0xC0;
constexpr uint8_t kEccReceiving = 0x20;
constexpr uint8_t kEccSegmentMask = 0x1F;
constexpr uint8_t kEccSegmentId28To21 = 0x02;
constexpr uint8_t kEccSegmentAckSlot = 0x19;
// What a node sees when a frame at another bit rate passes: a stuff error while
// receiving the identifier.
constexpr uint8_t kEccForeignRate = kEccStuffError | kEccReceiving | kEccSegmentId28To21;

// Fault confinement limits.
constexpr unsigned kErrorWarningLimit = 96;
constexpr unsigned kErrorPassiveLimit = 128;
constexpr unsigned kBusOffLimit = 256;
// On bus-off the chip reloads the TX counter with 127 to count the recovery.
constexpr uint8_t kTxErrAfterBusOff = 127;

// One time quantum is (BRP + 1) x 125 ns: the chip runs at 16 MHz, divided by 2.
constexpr uint32_t kQuantumClockHz = 1000000000u / QBX_TIME_QUANTUM_UNIT_NS;

// The controller-type value an SJA1000 board reports.
constexpr uint8_t kControllerType = QBX_CONTROLLER_SJA1000;

}  // namespace sja1000

// Bus timing as loaded into BTR0/BTR1. Nodes meet on the bus when their bit
// times (in 125 ns ticks) are equal.
struct BitTiming {
    uint8_t btr0 = 0;
    uint8_t btr1 = 0;

    // From a bit-rate macro: low byte BTR0, high byte BTR1.
    static BitTiming FromMacro(uint16_t macro) {
        return BitTiming{chip::Btr0(macro), chip::Btr1(macro)};
    }
    uint16_t Macro() const { return chip::MacroOf(btr0, btr1); }
    unsigned Prescaler() const { return chip::Prescaler(btr0); }
    unsigned Tseg1() const { return chip::Tseg1(btr1); }
    unsigned Tseg2() const { return chip::Tseg2(btr1); }
    unsigned QuantaPerBit() const { return chip::QuantaPerBit(btr1); }
    // Bit time in 125 ns ticks: the key by which nodes meet (never 0).
    uint32_t BitTicks() const { return chip::BitTimeUnits(btr0, btr1); }
    // Bit rate in bit/s, rounded down.
    uint32_t BitRate() const { return sja1000::kQuantumClockHz / BitTicks(); }
};

// A snapshot of the controller's registers.
struct ControllerStatus {
    uint8_t sr = sja1000::kSrOffBus | sja1000::kSrTransmitBufferFree;
    uint8_t mr = sja1000::kMrResetMode;
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
    uint8_t ecc = 0;     // last captured bus error
};

// An error event: a change of the controller's bus state (error active,
// warning, passive, bus-off, on or off the bus), one bus error, or received
// frames lost before they reached the board (the controller's or the
// kernel's receive queue overflowed).
struct ControllerError {
    enum Kind : uint8_t { kStateChange, kBusError, kOverrun };
    Kind kind = kStateChange;
    bool byCommand = false;    // a state change caused by Start, Stop or Reset
    ControllerStatus status;   // registers after the event; ecc is the bus error's
};

enum class SendResult : uint8_t {
    kSent,          // the frame went out on the bus
    kNotOnBus,      // stopped or bus-off: nothing sent
    kListenOnly,    // listen-only mode: nothing sent
    kRefused,       // the controller's transmit queue stayed full: nothing sent
};

// Why Start could not join the bus (kNone: it did, or it tries on its own).
enum class StartResult : uint8_t {
    kStarted,
    kRateMismatch,    // the interface runs at another bit rate and may not be changed
    kInterfaceDown,   // the interface is down and may not be brought up
    kFailed,          // the interface refused (gone, or another error)
};

// What one Take hands its board, in arrival order: the frames taken and the
// error events that came between them (an error event follows the first
// `framesBefore` frames). Frames taken while the controller was off the bus
// are left out, as they are not reported.
struct Intake {
    static constexpr size_t kMaxFrames = 64;
    // An error frame gives at most four events (an overrun, a change of state,
    // two bus errors), a take one more for frames the controller lost.
    static constexpr size_t kMaxErrors = 4 * kMaxFrames + 1;
    struct Error {
        size_t framesBefore = 0;
        ControllerError error;
    };

    CanFrame frames[kMaxFrames];
    size_t frameCount = 0;
    Error errors[kMaxErrors];
    size_t errorCount = 0;
    size_t taken = 0;   // frames and error frames the controller's queue gave up

    void Clear() { frameCount = errorCount = taken = 0; }
};

// What a controller reports to its board. Called on the thread that caused the
// event (a sender's thread for received frames, the caller of Start/Stop or an
// injecting test for errors), never with a controller or bus lock held; the
// receiver may call the controller back (Send, Status) but must not destroy it.
class CanControllerEvents {
public:
    virtual ~CanControllerEvents() = default;
    virtual void OnFrameReceived(const CanFrame& frame) = 0;
    virtual void OnControllerError(const ControllerError& error) = 0;
};

// A CAN controller. All members are thread-safe.
class CanController {
public:
    virtual ~CanController() = default;
    // Sets the receiver of frames and errors (null: none). Set it before Start.
    virtual void SetEvents(CanControllerEvents* events) = 0;
    // Stores BTR0/BTR1; the timing takes effect at the next Start.
    virtual void LoadBitTiming(BitTiming timing) = 0;
    virtual BitTiming LoadedBitTiming() const = 0;
    // Listen-only: receive, never send nor acknowledge; error counters frozen.
    virtual void SetListenOnly(bool on) = 0;
    // Leaves reset mode and joins the bus at the loaded timing; from bus-off
    // the recovery completes at once with both counters 0.
    virtual StartResult Start() = 0;
    // Enters reset mode: leaves the bus.
    virtual void Stop() = 0;
    // Hardware reset: reset mode, counters and ecc 0, listen-only off.
    virtual void Reset() = 0;
    virtual SendResult Send(const CanFrame& frame) = 0;
    // Sends like Send and tells whether another node acknowledged the frame
    // (false when nothing was sent), as bit-rate detection by probing needs. A
    // controller that cannot tell counts every frame it sent as acknowledged.
    virtual SendResult SendAndConfirm(const CanFrame& frame, bool* acknowledged) {
        const SendResult result = Send(frame);
        if (acknowledged) *acknowledged = result == SendResult::kSent;
        return result;
    }
    virtual ControllerStatus Status() const = 0;
    // The registers as a status query reports them: a controller that keeps
    // its error counters elsewhere (the kernel's) reads them now; by default
    // Status(). Not for every frame: it may cost a request to the device.
    virtual ControllerStatus QueryStatus() { return Status(); }
    // Detaches from the bus and waits until no delivery into this controller
    // runs; afterwards no event is reported. Called before destruction.
    virtual void Shutdown() = 0;

    // A controller that receives into a queue of its own (a socket) rather
    // than on the senders' threads: `event` is the driver's wait object, which
    // the controller makes end the driver's wait whenever its queue has data
    // (QBX_NO_HANDLE: none). Take pulls what waits there, on the caller's
    // thread and without reporting it through the events: at most `max` (and
    // Intake::kMaxFrames) frames and error frames, into `into`. True when it
    // stopped at that limit (more may wait), false when the queue ran dry; a
    // controller without a queue of its own (HasOwnQueue false) takes nothing.
    virtual void WatchWith(QBXHandle event) {}
    virtual bool HasOwnQueue() const { return false; }
    virtual bool Take(Intake& into, size_t max) {
        into.Clear();
        return false;
    }
    // The board's acceptance rules changed: a controller that can filter
    // before the board does (kernel CAN filters) may narrow what it delivers.
    // The board still applies the rules to every frame.
    virtual void AcceptanceChanged(const AcceptanceRules& rules) {}
};

}  // namespace qbx::board

#endif
