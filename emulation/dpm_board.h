#ifndef QBX_EMULATION_DPM_BOARD_H
#define QBX_EMULATION_DPM_BOARD_H

// The emulated DPM board: the library's board (boards/dpm_board.h: kernel
// driver and firmware, queues, semaphores, detection) on an SJA1000 model
// attached to a virtual bus, or on any other controller, with what tests need
// on top: fault injection with the request log (every request goes through it
// first), the firmware's log of the whole messages and records it received,
// and bus errors injected through the model.

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "can_controller.h"
#include "fault_injection.h"
#include "boards/dpm_board.h"
#include "sja1000_model.h"
#include "virtual_bus.h"

namespace qbx::emu {

class DpmBoard final : public board::DpmBoard {
public:
    // A board with its own SJA1000 model attached to `bus`.
    DpmBoard(std::string name, std::shared_ptr<VirtualBus> bus, DpmBoardConfig config = {});
    // A board on another controller (the board shuts it down when destroyed).
    DpmBoard(std::string name, std::unique_ptr<CanController> controller, DpmBoardConfig config = {});
    // Unregisters before the faults and logs go: no request reaches them afterwards.
    ~DpmBoard() override { Unregister(); }

    bool InjectBusError(uint8_t ecc);   // false: not on the bus or no model
    Sja1000Model* Model() { return model_; }   // null on another controller

    // ---- faults, the request log and the firmware's log ----
    FaultInjection& Faults() { return faults_; }
    // The messages and fast records the firmware received, oldest first (the
    // newest `logCapacity` of each kept).
    std::vector<Message> MessagesFromHost() const;
    std::vector<Record> RecordsFromHost() const;
    void ClearLogs();   // both the request log and the firmware's

private:
    DpmBoard(std::string name, std::unique_ptr<Sja1000Model> model, DpmBoardConfig config);

    bool AdmitOpen() override { return faults_.AdmitOpen(); }
    bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) override {
        return faults_.Admit(code, bytes, length);
    }
    void OnMessageFromHost(const Message& message) override;
    void OnRecordFromHost(const Record& record) override;

    Sja1000Model* model_ = nullptr;
    FaultInjection faults_;
    mutable std::mutex logMutex_;
    std::deque<Message> messagesIn_;
    std::deque<Record> recordsIn_;
};

}  // namespace qbx::emu

#endif
