/*
 * Builds the board around a controller and offers error injection when that controller is the
 * SJA1000 model. The constructors that take a bus or a model end in the general one.
 */
#include "pcan_board.h"

namespace qbx::emu {

PcanBoard::PcanBoard(std::string name, std::shared_ptr<VirtualBus> bus, PcanBoardConfig config)
    : PcanBoard(std::move(name), std::make_unique<Sja1000Model>(std::move(bus)), config) {}

PcanBoard::PcanBoard(std::string name, std::unique_ptr<Sja1000Model> model,
                     PcanBoardConfig config)
    : PcanBoard(std::move(name), std::unique_ptr<CanController>(model.release()), config) {
    // The base class owns the controller by now; model_ only borrows it. The cast holds because
    // this constructor accepts nothing but an Sja1000Model.
    model_ = static_cast<Sja1000Model*>(&Controller());
}

PcanBoard::PcanBoard(std::string name, std::unique_ptr<CanController> controller,
                     PcanBoardConfig config)
    : board::PcanBoard(std::move(name), std::move(controller), config),
      faults_(FaultInjectionConfig{config.logCapacity, PcanLogEntry::kStoredBytes}) {}

bool PcanBoard::InjectBusError(uint8_t ecc) {
    return model_ && model_->InjectBusError(ecc);
}

bool PcanBoard::SetErrorCounters(unsigned rxerr, unsigned txerr) {
    if (!model_) {
        return false;
    }
    model_->SetErrorCounters(rxerr, txerr);
    return true;
}

}  // namespace qbx::emu
