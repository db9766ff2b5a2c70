#ifndef QBX_EMULATION_CAN_CONTROLLER_H
#define QBX_EMULATION_CAN_CONTROLLER_H

// The emulated hardware uses the library's board-side types (frames, the
// controller interface, SJA1000 register values, records) under its own
// namespace: the virtual bus model is one more CanController.

#include "boards/acceptance_rules.h"
#include "boards/can_controller.h"
#include "boards/pcan_records.h"
#include "boards/record_queue.h"

namespace qbx::emu {
using namespace qbx::board;
}  // namespace qbx::emu

#endif
