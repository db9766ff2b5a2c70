/*
 * Adds fault injection and a record of sent frames to the library board. The first constructor
 * builds the controller model and delegates to the second, which sizes the log.
 */
#include "fcan_board.h"

#include "sja1000_model.h"

namespace qbx::emu {

FcanBoard::FcanBoard(std::string name, std::shared_ptr<VirtualBus> bus, FcanBoardConfig config)
    : FcanBoard(std::move(name), std::make_unique<Sja1000Model>(std::move(bus)), config) {}

FcanBoard::FcanBoard(std::string name, std::unique_ptr<CanController> controller,
                     FcanBoardConfig config)
    : board::FcanBoard(std::move(name), std::move(controller), config),
      faults_(FaultInjectionConfig{config.logCapacity, fcan::kBlockSize}) {}

void FcanBoard::OnFrameSent(const CanFrame& frame) {
    std::lock_guard<std::mutex> lock(sentMutex_);
    sent_.push_back(frame);
}

// Returns a copy, so a test can walk it while further frames are being sent.
std::vector<CanFrame> FcanBoard::FramesSent() const {
    std::lock_guard<std::mutex> lock(sentMutex_);
    return sent_;
}

}  // namespace qbx::emu
