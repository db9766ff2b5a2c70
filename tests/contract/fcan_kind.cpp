// The FullCAN board's rig (CFCANDevice, src/drivers/fcan): an emulated board on
// a virtual bus with a peer node that receives what the device sends.
#include "contract/contract_kinds.h"

#include <gtest/gtest.h>

#include "formats/fcan_send_block_layout.h"

namespace contract {

FcanKind::FcanKind()
    : bus_(qbx::emu::VirtualBus::Get("contract_fcan_bus")),
      board_(std::make_unique<qbx::emu::FcanBoard>("fcan_00", bus_)),
      peer_(std::make_unique<qbx::emu::TestNode>(bus_, kMacro500k)) {
    EXPECT_EQ(board_->Register(), 0);
}

FcanKind::~FcanKind() {
    EXPECT_EQ(board_->Unregister(), 0);
    peer_.reset();
    board_.reset();
}

// Every frame is one send-block request, and nothing else reaches the board.
qbx::emu::RequestMatch FcanKind::FrameRequests() {
    return qbx::emu::RequestMatch::Code(qbx::fcan::kIoctlSendBlock);
}

}  // namespace contract
