#ifndef QBX_BOARDS_DPM_BOARD_H
#define QBX_BOARDS_DPM_BOARD_H

// An intelligent DPM board with its kernel driver, as the device namespace
// sees it. Buffer layouts are in formats/dpm_layout.h.
//
// Kernel-driver side (every buffer at least as long as its layout, else the
// request fails and the buffer is left as it was; unknown codes fail):
//   read message / record   pops the oldest message (record) waiting for the
//                           host into the transfer block, status 1; none
//                           waiting: status -1 (message) or 0 (record)
//   write message / record  hands the block's message (record) to the firmware
//   reset queues            empties both queues towards the host
//   queues (two or four)    lengths 1..128 (third and fourth 0..128, or the 1
//                           of the two-queue form), else refused; the second
//                           length bounds the message queue towards the host
//   fast queues             lengths 1..1000; the second bounds the record queue
//   semaphores              the handles of the driver's two semaphores; each
//                           is released once per message (record) queued, and
//                           at once for every one already waiting
//   name fields, done       the extra name text (narrowed) and number
//   version                 the two version words of the configuration
// A queue towards the host holds at most its length (and never more than the
// semaphores can count, 1000). A message that does not fit is dropped; once
// until the host reads again, a "receive queue full" error report takes the
// last message slot instead. A record that does not fit is dropped the same
// way, with that report in the message queue.
//
// A derived board may refuse an open or a request before it is answered
// (AdmitOpen, AdmitRequest: the emulated board's fault injection) and watch
// every message and record the firmware receives (OnMessageFromHost,
// OnRecordFromHost: the emulated board's firmware log).
//
// Firmware side (messages from the host):
//   reset               controller reset, rules and quota cleared, normal
//                       format, detection stopped
//   version query       answered by the version text
//   status query        answered by a status reply with the controller's
//                       registers (the controller type of the configuration)
//   frame format        1 normal messages, 2 fast records for received frames
//   acceptance range    AcceptanceRules, action 3 passes and 0 blocks
//   frame (normal)      and fast records: sent on the bus; off the bus an error
//                       report tells the host so
//   bit timing, bus off, bus-error quota
//   bus on              the write fails when the controller cannot join the
//                       bus (an interface at another rate that may not be
//                       changed), so the host learns it at once
//   detection command   with the guard bytes: a run on the board's own thread
// Reports towards the host: received frames that the rules pass (standard
// frames only in the normal format), error reports on every change of the
// controller's state (code 1, also on bus on and off unless `reportBusOnOff`
// is off), on bus errors while the quota is above 0 (code 16; each one
// lowers the quota), on received frames the controller lost (overrun, once
// until the host reads again), detection reports.
//
// A controller with a queue of its own (SocketCAN) is told the semaphore of
// the queue its frames go to (WatchWith: the fast one in the fast format, else
// the normal one), so the driver's wait ends when the controller has frames;
// a read that finds its queue empty takes from the controller (Take), at most
// the room the frames' queue has, and keeps the first of what arrived in its
// queue for itself (that one is not announced), so the counts stay in step
// with the queues.
//
// Detection. Active: for each candidate, `tries` times (at least once): report
// "now trying" (2), join the bus at the candidate's timing, send the test
// frame; acknowledged by another node: report "detected" (1) and end; else wait
// tryParam ms. Passive (codes 16 to 18): for each candidate, report "now
// trying", listen (listen-only) up to tryParam ms: a frame received without a
// bus error in that window is "detected"; a bus error moves on at once. No
// candidate left: "ended without result". The controller is stopped afterwards.
// While a run goes on, received frames and the controller's own reports are
// not passed to the host.
//
// Threads: every member is thread-safe; the board's lock is never held while
// it calls its controller or releases a semaphore. The detection thread calls
// no member a derived board overrides.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "acceptance_rules.h"
#include "can_controller.h"
#include "formats/dpm_message.h"

namespace qbx::board {

// A frame as the DPM formats carry it: at most 8 data bytes by its length code.
inline CanFrame ForDpmFormats(CanFrame frame) {
    if (frame.dlc > dpm::kFrameDataBytes) frame.dlc = uint8_t(dpm::kFrameDataBytes);
    return frame;
}

struct DpmBoardConfig {
    uint16_t versionWord1 = 0x0201;
    uint16_t versionWord2 = 0x0103;
    std::string versionText = "Zelmor DPM firmware 2.1";
    uint8_t controllerType = sja1000::kControllerType;   // in status replies and error reports
    size_t logCapacity = 4096;   // entries of each log an emulated board keeps; 0 none
    bool reportBusOnOff = true;
};

class DpmBoard : public QBXDeviceStandIn, private CanControllerEvents {
public:
    using Message = dpm::MessageBytes;
    using Record = dpm::RecordBytes;

    // A board on `controller` (the board shuts it down when destroyed).
    DpmBoard(std::string name, std::unique_ptr<CanController> controller, DpmBoardConfig config = {});
    ~DpmBoard() override;   // unregisters, stops a detection run, detaches the controller

    const std::string& Name() const { return name_; }
    long Register();
    long Unregister();

    // QBXDeviceStandIn.
    bool OnOpen() override;
    void OnClose() override;
    bool OnControl(uint32_t code, void* buffer, uint32_t length, uint32_t* returned) override;

    // ---- what tests feed in ----
    // Frames as if received from the bus (the rules and the format apply).
    void InjectFrames(const std::vector<CanFrame>& frames);
    // Any message or record, queued towards the host as it is.
    void QueueMessage(const Message& message);
    void QueueRecord(const Record& record);
    void SetStatusControllerType(uint8_t type);
    // Waits until the queue towards the host has room for `count` records.
    bool WaitForRecordRoom(size_t count, std::chrono::milliseconds timeout);

    // ---- state read by tests ----
    bool IsOpen() const;
    uint64_t OpenCount() const;
    size_t MessagesWaiting() const;
    size_t RecordsWaiting() const;
    uint64_t Dropped() const;
    uint8_t FrameFormat() const;
    uint8_t BusErrorQuota() const;
    size_t FilterRuleCount() const;
    dpm::QueueLengths MessageQueues() const;
    dpm::QueueLengths FastQueues() const;
    dpm::SemaphoreHandles Semaphores() const;
    std::string NameText() const;
    int32_t NameNumber() const;
    bool NameFieldsDone() const;
    bool Detecting() const { return detecting_.load(); }
    CanController& Controller() { return *controller_; }

protected:
    const DpmBoardConfig& Config() const { return config_; }
    // What a derived board may refuse (false: the open or request fails), and
    // what it may watch: each message and record the firmware receives.
    virtual bool AdmitOpen() { return true; }
    virtual bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) { return true; }
    virtual void OnMessageFromHost(const Message& message) {}
    virtual void OnRecordFromHost(const Record& record) {}

private:
    // Which queue towards the host a read found empty and takes from the
    // controller for: its first new entry is the read's own, not announced.
    enum class Owed : uint8_t { kNone, kMessage, kRecord };

    // CanControllerEvents.
    void OnFrameReceived(const CanFrame& frame) override;
    void OnControllerError(const ControllerError& error) override;
    // Frames and errors from the controller, reported or taken (`owed`: the
    // read that took them, else null).
    void ReceiveFrames(const CanFrame* frames, size_t count, Owed* owed);
    void ReceiveError(const ControllerError& error, Owed* owed);

    bool Dispatch(uint32_t code, uint8_t* buffer, uint32_t length);
    bool ReadMessage(uint8_t* buffer);
    bool ReadRecord(uint8_t* buffer);
    void TakeIfEmpty(Owed queue);
    void TakeIntake(const Intake& intake, Owed* owed);
    size_t FrameRoomLocked() const;
    bool ConfigureQueues(uint32_t code, const uint8_t* buffer);
    bool ConfigureFastQueues(const uint8_t* buffer);
    bool RegisterSemaphores(const uint8_t* buffer);
    void TakeNameFields(const uint8_t* buffer);
    void ResetQueues();
    void WatchFrameQueue();

    // Firmware (dpm_board_firmware.cpp).
    bool RunMessage(const Message& message);
    void RunConfigure(const Message& message);
    void RunReset();
    void AnswerStatus();
    void SendFrame(const CanFrame& frame);
    void ReportState(const ControllerStatus& status, Owed* owed = nullptr);
    void ReportError(uint8_t code, const ControllerStatus& status, Owed* owed = nullptr);
    void ReportBusError(const ControllerStatus& status, Owed* owed);
    void ReportOverrun(const ControllerStatus& status, Owed* owed);
    void RulesChanged();

    // Towards the host.
    struct Pushed {
        size_t messages = 0;
        size_t records = 0;
        bool overrun = false;   // the record queue overran: tell the host
    };
    bool PushMessageLocked(const Message& message);
    bool PushRecordLocked(const Record& record, bool* overrun);
    void PushFrameLocked(const CanFrame& frame, Pushed* pushed);
    void Announce(Pushed pushed, Owed* owed = nullptr);
    void Queue(const Message& message, Owed* owed = nullptr);
    void QueueFastRecord(const Record& record);
    void PassFrames(const CanFrame* frames, size_t count, Owed* owed = nullptr);
    void Release(uint32_t semaphore, size_t times);

    // Detection (dpm_board_detection.cpp).
    void StartDetection(const dpm::DetectionCommand& command);
    void StopDetection();
    void RunDetection(dpm::DetectionCommand command);
    bool TryActive(const dpm::DetectionCommand& command, const dpm::Candidate& candidate);
    bool TryPassive(const dpm::Candidate& candidate);
    bool PauseUnlessStopped(std::chrono::milliseconds pause);
    void Report(uint8_t code, uint16_t macro);

    const std::string name_;
    const DpmBoardConfig config_;
    std::unique_ptr<CanController> controller_;

    mutable std::mutex mutex_;
    std::condition_variable roomChanged_;
    std::deque<Message> messages_;   // towards the host
    std::deque<Record> records_;
    bool messageOverrunQueued_ = false;
    bool recordOverrunQueued_ = false;
    bool controllerOverrunQueued_ = false;   // an overrun report waits unread
    uint64_t dropped_ = 0;
    std::mutex takeMutex_;   // one read takes from the controller at a time, in order
    Intake intake_;          // what it takes, under takeMutex_
    dpm::QueueLengths messageQueues_;
    dpm::QueueLengths fastQueues_;
    dpm::SemaphoreHandles semaphores_;
    uint8_t frameFormat_ = dpm::kFormatNormal;
    uint8_t quota_ = 0;
    uint8_t statusControllerType_;
    AcceptanceRules rules_;
    std::string nameText_;
    int32_t nameNumber_ = 0;
    bool nameFieldsDone_ = false;
    bool open_ = false;
    bool registered_ = false;
    uint64_t opens_ = 0;

    // Detection run.
    std::mutex detectMutex_;
    std::condition_variable detectWake_;
    std::thread detector_;
    bool detectStop_ = false;
    unsigned framesSeen_ = 0;
    unsigned errorsSeen_ = 0;
    std::atomic<bool> detecting_{false};
};

}  // namespace qbx::board

#endif
