#ifndef QBX_EMULATION_CAN_CONTROLLER_H
#define QBX_EMULATION_CAN_CONTROLLER_H

// The emulated hardware uses the library's board-side types (frames, the
// controller interface, SJA1000 register values, records) under its own
// namespace: the virtual bus model is one more CanController.

#include "host/board/acceptance_rules.h"
#include "host/board/can_controller.h"
#include "host/board/pcan_records.h"
#include "host/board/record_queue.h"

namespace qbx::emu {
using namespace qbx::board;
}  // namespace qbx::emu

#endif
