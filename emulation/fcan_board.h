#ifndef QBX_EMULATION_FCAN_BOARD_H
#define QBX_EMULATION_FCAN_BOARD_H

// The emulated FullCAN board: the library's board (boards/fcan_board.h:
// the send block, the configured timing) on an SJA1000 model attached to a
// virtual bus, or on any other controller, with what tests need on top: fault
// injection with the request log (every request logged with its first 16
// bytes, refused ones marked, before it is answered) and the frames sent.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/device_namespace.h>

#include "can_controller.h"
#include "fault_injection.h"
#include "boards/fcan_board.h"
#include "virtual_bus.h"

namespace qbx::emu {

class FcanBoard final : public board::FcanBoard {
public:
    // A board with its own controller model attached to `bus`. The SJA1000
    // model stands in for the 82527: both chips load the same bus-timing
    // register layout, and the board uses nothing but sending.
    FcanBoard(std::string name, std::shared_ptr<VirtualBus> bus, FcanBoardConfig config = {});
    // A board on another controller (the board shuts it down when destroyed).
    FcanBoard(std::string name, std::unique_ptr<CanController> controller,
              FcanBoardConfig config = {});
    // Unregisters before the faults go: no request reaches them afterwards.
    ~FcanBoard() override { Unregister(); }

    // ---- faults and the request log ----
    FaultInjection& Faults() { return faults_; }

    // ---- what tests read ----
    // The frames the board put on the bus, in order.
    std::vector<CanFrame> FramesSent() const;

private:
    bool AdmitOpen() override { return faults_.AdmitOpen(); }
    bool AdmitRequest(uint32_t code, const uint8_t* bytes, uint32_t length) override {
        return faults_.Admit(code, bytes, length);
    }
    void OnFrameSent(const CanFrame& frame) override;

    FaultInjection faults_;
    mutable std::mutex sentMutex_;
    std::vector<CanFrame> sent_;
};

}  // namespace qbx::emu

#endif
