#ifndef QBX_BOARDS_PCAN_BOARD_H
#define QBX_BOARDS_PCAN_BOARD_H

// A PeliCAN board with its kernel driver, as the device namespace sees it: it
// answers the four device-control codes with 32-byte records, runs command
// records against its SJA1000 controller, and queues received frames and error
// records for the driver, signalling the driver's event when records wait.
//
// Control codes (buffer layouts in formats/pcan_record_codec.h):
//   pending   (>= 8 bytes)  bytes 4..7 <- bytes of records waiting (32 x n); returned 8
//   read      (>= 8 bytes)  count 1..20 (above 20: 20; 0: none) and what the
//                           buffer holds; records from byte 8, count <- n,
//                           returned 8 + 32 x n
//   send      (>= 40 bytes) count >= 1 (clamped to what the buffer holds);
//                           each record at 8 + 32 i is run and overwritten by
//                           its reply; returned 8 + 32 x n; count 0 fails
//   register  (>= 12 bytes) the event handle at 8..11 (0: none); signalled at
//                           once when records wait; returned 12
// Shorter buffers and unknown codes fail (false), leaving the buffer unchanged.
//
// Records sent:
//   message (kind 1)  goes out on the bus. Not on the bus (stopped, bus-off):
//                     dropped, and an error state record tells the driver so;
//                     listen-only: dropped silently. The request succeeds,
//                     unless the controller refused the frame (its transmit
//                     queue stayed full): then the request fails.
//   command (0x10)    bit timing (BTR1 at +3, BTR0 at +4; effective at the next
//                     start), start (the request fails when the controller
//                     cannot join the bus), stop, query (version; status and second
//                     status), setup (+3..+6 LE), bus-error quota (+3),
//                     listen-only (+3 non-zero = on), filter rule
//                     (AcceptanceRules; kernel form), termination (+2), reset
//                     (reset mode, counters, rules and quota cleared). Replies
//                     are written over the record; every other command is left
//                     as received.
//   other kinds       left unchanged.
//
// Records queued (at most `queueCapacity`; see RecordQueue for overruns):
//   received standard and extended frames that pass the acceptance rules, with
//   the microseconds since the board was opened (from the controller's receive
//   time where it gives one); error state records whenever
//   the controller's state changes (also on start and stop unless
//   `reportBusOnOff` is off); bus errors while the quota is above 0 (each one
//   lowers it, and the record carries the quota left).
//
// The event is signalled right after registration if records wait, and for
// the first record queued (also when the full queue drops it) since the driver
// found the queue empty: a pending request that saw no record, a read request
// that got fewer records than it asked for, or a failed pending or read
// request. So a driver that reads until fewer than 32 bytes wait never misses
// a record, one that gave up early (a failed request) is woken by the next
// record, and a busy driver is not signalled for the frames that arrive while
// it reads.
//
// A controller with a queue of its own (SocketCAN) is told the driver's event,
// and pending and read requests take from it (Take: at most
// kMaxFramesPerLook frames a look), so frames reach the queue on the driver's
// own thread without a signal; the pending request that follows a look which
// queued records and found the controller empty does not look again (the
// driver's wait ends at once if frames came since).
//
// Threads: every member is thread-safe. OnControl may run on two threads at
// once; frames arrive on the senders' threads or on the looking one. The
// record queue has no lock between its two sides: records are queued under
// the intake lock (one producer at a time, which also guards the acceptance
// rules) and read under the read lock, so a sender queueing a frame never
// waits for the driver reading records, nor the driver for it. The board's
// other state has a lock of its own. No lock is held while the board calls
// its controller or signals the event.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "acceptance_rules.h"
#include "can_controller.h"
#include "pcan_records.h"
#include "record_queue.h"

namespace qbx::board {

struct PcanBoardConfig {
    pcan::VersionFields version = kPcanBoardVersion;
    size_t queueCapacity = 4096;   // records waiting at most
    size_t logCapacity = 4096;     // request log entries an emulated board keeps; 0 none
    bool reportBusOnOff = true;    // state records on start and stop
    // Interrupt moderation, off by default (0 us): the signal a record would
    // give an idle driver is held until `moderationFrames` records wait (0:
    // no count limit) or `moderationDelay` passed since the first of them, so
    // that one wake of the driver takes several frames at bus rate. The delay
    // is checked as records arrive and by the board's timer for the last
    // records of a burst; it adds up to that delay to a frame's latency. A
    // queue one record short of an overrun signals at once.
    unsigned moderationFrames = 0;
    std::chrono::microseconds moderationDelay{0};
};

class PcanBoard : public QBXDeviceStandIn, private CanControllerEvents {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kMaxFramesPerLook = 1024;
    // How the board signals the driver's event; the default calls
    // QBXSignalWaitObject. Tests may count signals instead.
    using SignalHook = bool (*)(void* context, QBXHandle handle);

    // A board on `controller` (the board shuts it down when destroyed).
    PcanBoard(std::string name, std::unique_ptr<CanController> controller,
              PcanBoardConfig config = {});
    ~PcanBoard() override;   // unregisters, then detaches the controller

    const std::string& Name() const { return name_; }
    // Registers in the device namespace under Name(): 0 or the namespace's code.
    long Register();
    long Unregister();

    // QBXDeviceStandIn.
    bool OnOpen() override;
    void OnClose() override;
    void OnTimeBase(uint64_t clockUs) override;
    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override;

    // ---- what tests feed in ----
    // Frames as if received, all queued under one lock (acceptance rules apply,
    // the controller's state does not); one signal at most.
    void InjectFrames(const std::vector<CanFrame>& frames);
    // Any record, queued as it is.
    void QueueRecord(const PcanRecord& record);
    void SetSignalHook(SignalHook hook, void* context);

    // ---- what tests read ----
    size_t RecordsWaiting() const;
    uint64_t RecordsDropped() const;
    uint64_t SignalCount() const;  // times the event was signalled (hook or not)
    uint64_t OpenCount() const;
    bool IsOpen() const;
    QBXHandle EventHandle() const;
    uint32_t SetupValue() const;
    uint8_t BusErrorQuota() const;
    bool Termination() const;
    size_t FilterRuleCount() const;   // rules loaded besides the default rule
    CanController& Controller() { return *controller_; }
    int32_t NowMicros() const;   // the time a received frame is stamped with

protected:
    // What a derived board (the emulation's, with fault injection) may refuse:
    // an open, and a request before it is answered (false: it fails).
    virtual bool AdmitOpen() { return true; }
    virtual bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) { return true; }
    // For a derived board that answers again after refusing requests: a
    // driver whose requests failed waits for a signal, so records waiting
    // signal now (no later frame may come, or the full queue drops it).
    void SignalIfRecordsWait();

private:
    // CanControllerEvents.
    void OnFrameReceived(const CanFrame& frame) override;
    void OnControllerError(const ControllerError& error) override;

    // Records queued for what the controller reported signal the driver;
    // those of a look, which the driver is reading, do not.
    static constexpr bool kSignalling = true;
    static constexpr bool kQuietly = false;

    bool EnoughQueued(uint32_t code, const uint8_t* buffer, uint32_t length) const;
    void Look(uint32_t code);
    void QueueIntake(const Intake& intake);
    bool Pending(uint8_t* buffer, uint32_t length, uint32_t* returned);
    bool ReadRecords(uint8_t* buffer, uint32_t length, uint32_t* returned);
    bool SendRecords(uint8_t* buffer, uint32_t length, uint32_t* returned);
    bool RegisterEvent(uint8_t* buffer, uint32_t length, uint32_t* returned);

    bool RunRecord(uint8_t* record);
    bool SendMessage(const uint8_t* record);
    bool RunCommand(uint8_t* record);
    void RunQuery(uint8_t* record);
    void RunFilterRule(const uint8_t* record);
    void RunReset();

    // Queues one record (caller holds intakeMutex_); true when the driver is
    // to be signalled (never when `signalling` is off).
    bool EnqueueLocked(const PcanRecord& record, bool signalling);
    // A pending or read request: the next record signals again.
    void Arm();
    void Queue(const PcanRecord& record, bool signalling);
    void QueueFrames(const CanFrame* frames, size_t count, bool ownTime, bool signalling);
    void QueueError(const ControllerError& error, bool signalling);
    static int32_t FrameTime(const CanFrame& frame, int32_t now, int64_t calendarNow);
    void Signal(QBXHandle handle);
    // Moderation: whether the signal owed now is held (takes mutex_).
    bool Moderate(bool owed);
    void ModerationTimer();
    bool QueueNearlyFull() const;
    bool Moderated() const { return config_.moderationDelay.count() > 0; }

    const std::string name_;
    const PcanBoardConfig config_;
    std::unique_ptr<CanController> controller_;

    // The senders' and the driver's locks and the arming each on a cache line
    // of its own, so that the two threads do not pull one line back and forth.
    mutable std::mutex mutex_;                       // the settings below, the hook and moderation
    alignas(64) mutable std::mutex intakeMutex_;     // the queue's producer side and rules_
    AcceptanceRules rules_;
    alignas(64) std::mutex readMutex_;               // the queue's consumer side
    // The driver found the queue empty since the last signal.
    alignas(64) std::atomic<bool> signalArmed_{true};
    std::atomic<QBXHandle> event_{QBX_NO_HANDLE};
    alignas(64) RecordQueue queue_;
    SignalHook hook_ = nullptr;
    void* hookContext_ = nullptr;
    bool signalHeld_ = false;   // moderation holds a signal owed since heldSince_
    Clock::time_point heldSince_{};
    bool stopping_ = false;
    std::condition_variable moderationChanged_;
    std::thread moderator_;
    bool open_ = false;
    bool registered_ = false;
    uint32_t setupValue_ = 0;
    uint8_t quota_ = 0;
    bool termination_ = false;
    uint64_t opens_ = 0;

    // Where the board's microsecond counter starts, on the library's device
    // clock: the opening driver's construction (OnTimeBase), else the open.
    std::atomic<uint64_t> timeBaseUs_{0};
    std::atomic<uint64_t> signals_{0};
    std::atomic<bool> lookSpared_{false};   // the next pending request need not look
    std::mutex lookMutex_;   // one look at a time, so records keep the controller's order
    Intake intake_;          // what a look takes, under lookMutex_
};

}  // namespace qbx::board

#endif
