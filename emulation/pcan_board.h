#ifndef QBX_EMULATION_PCAN_BOARD_H
#define QBX_EMULATION_PCAN_BOARD_H

// The emulated PeliCAN board: the library's board logic (boards/pcan_board.h:
// records, commands, replies, queue, event) on an SJA1000 model attached to a
// virtual bus, or on any other controller, with what tests need on top: fault
// injection with its request log, frames and records fed in, bus errors and
// error counters set through the model.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "can_controller.h"
#include "fault_injection.h"
#include "boards/pcan_board.h"
#include "sja1000_model.h"
#include "virtual_bus.h"

namespace qbx::emu {

// One request the board received, read as PeliCAN buffers: the generic log
// entry with the header count and the record at byte 8.
struct PcanLogEntry : RequestLogEntry {
    static constexpr size_t kStoredBytes = pcan::kOffIoctlPayload + pcan::kRecordSize;

    PcanLogEntry() = default;
    explicit PcanLogEntry(const RequestLogEntry& entry) : RequestLogEntry(entry) {}

    uint32_t Count() const;       // header count (bytes 4..7)
    bool HasRecord() const;       // holds a whole record at byte 8
    PcanRecord Record() const;    // bytes 8..39 (zero where not received)
    bool IsCommand(uint8_t command) const;   // a send-record request with that command
};

// Which requests a fault applies to, in PeliCAN terms; AsRequestMatch() gives
// the generic match the board's FaultInjection uses.
struct PcanRequestMatch {
    uint32_t code = 0;     // control code; 0 any
    int kind = -1;         // kind of the record at byte 8 (send requests); -1 any
    int command = -1;      // command byte of a command record; -1 any

    RequestMatch AsRequestMatch() const;
};

class PcanBoard final : public board::PcanBoard {
public:
    // A board with its own SJA1000 model attached to `bus`.
    PcanBoard(std::string name, std::shared_ptr<VirtualBus> bus, PcanBoardConfig config = {});
    // A board on another controller (the board shuts it down when destroyed).
    PcanBoard(std::string name, std::unique_ptr<CanController> controller,
              PcanBoardConfig config = {});
    // Unregisters before the faults go: no request reaches them afterwards.
    ~PcanBoard() override { Unregister(); }

    // ---- the records without a kernel driver ----
    // For a transport of its own (the USB adapter's firmware): the board is
    // opened and `hook` is called whenever records wait, as the driver's
    // event would be signalled. The two calls below are the send-record and
    // read requests for one record and for up to `max` records (logged, and
    // faults apply, as those requests).
    void OpenRecordChannel(SignalHook hook, void* context);
    bool RunRecordRequest(uint8_t* record);              // the reply is written over it
    size_t TakeRecords(uint8_t* out, size_t max);        // 32 bytes each; 0 when refused

    // A bus error through the controller model (false: not on the bus or no model).
    bool InjectBusError(uint8_t ecc);
    bool SetErrorCounters(unsigned rxerr, unsigned txerr);
    Sja1000Model* Model() { return model_; }   // null on another controller

    // ---- faults ----
    // The generic faults and log (see fault_injection.h); the members below
    // are the PeliCAN convenience on top of it.
    FaultInjection& Faults() { return faults_; }
    // Fails the n-th request from now that matches (1 = the next one); several
    // may be armed. A failed request returns false and leaves the buffer as is.
    void RefuseRequest(unsigned nth, PcanRequestMatch match = {});
    void StopAnswering();          // fail every request from now on
    void ResumeAnswering();        // also disarms RefuseRequest faults; signals
                                   // the driver when records wait
    void SetRefuseOpen(bool refuse);
    // Each request waits this long before it is answered (emulated latency).
    void SetAnswerDelay(std::chrono::milliseconds delay);

    // ---- the log ----
    std::vector<PcanLogEntry> Log() const;
    std::vector<PcanRecord> RecordsSent() const;   // records of logged send requests
    void ClearLog();

private:
    PcanBoard(std::string name, std::unique_ptr<Sja1000Model> model, PcanBoardConfig config);

    bool AdmitOpen() override { return faults_.AdmitOpen(); }
    bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) override {
        return faults_.Admit(code, bytes, length);
    }

    Sja1000Model* model_ = nullptr;
    FaultInjection faults_;   // faults and the request log
};

}  // namespace qbx::emu

#endif
