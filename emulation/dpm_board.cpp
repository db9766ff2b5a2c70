#include "dpm_board.h"

namespace qbx::emu {

namespace {

template <class Entry>
void Keep(std::deque<Entry>& log, const Entry& entry, size_t capacity) {
    if (capacity == 0) return;
    if (log.size() == capacity) log.pop_front();
    log.push_back(entry);
}

}  // namespace

DpmBoard::DpmBoard(std::string name, std::shared_ptr<VirtualBus> bus, DpmBoardConfig config)
    : DpmBoard(std::move(name), std::make_unique<Sja1000Model>(std::move(bus)), std::move(config)) {}

DpmBoard::DpmBoard(std::string name, std::unique_ptr<Sja1000Model> model, DpmBoardConfig config)
    : DpmBoard(std::move(name), std::unique_ptr<CanController>(model.release()), std::move(config)) {
    model_ = static_cast<Sja1000Model*>(&Controller());
}

DpmBoard::DpmBoard(std::string name, std::unique_ptr<CanController> controller, DpmBoardConfig config)
    : board::DpmBoard(std::move(name), std::move(controller), config),
      faults_(FaultInjectionConfig{config.logCapacity, RequestLogEntry::kMaxStoredBytes}) {}

bool DpmBoard::InjectBusError(uint8_t ecc) { return model_ && model_->InjectBusError(ecc); }

void DpmBoard::OnMessageFromHost(const Message& message) {
    std::lock_guard<std::mutex> lock(logMutex_);
    Keep(messagesIn_, message, Config().logCapacity);
}

void DpmBoard::OnRecordFromHost(const Record& record) {
    std::lock_guard<std::mutex> lock(logMutex_);
    Keep(recordsIn_, record, Config().logCapacity);
}

std::vector<DpmBoard::Message> DpmBoard::MessagesFromHost() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return std::vector<Message>(messagesIn_.begin(), messagesIn_.end());
}

std::vector<DpmBoard::Record> DpmBoard::RecordsFromHost() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return std::vector<Record>(recordsIn_.begin(), recordsIn_.end());
}

void DpmBoard::ClearLogs() {
    Faults().ClearLog();
    std::lock_guard<std::mutex> lock(logMutex_);
    messagesIn_.clear();
    recordsIn_.clear();
}

}  // namespace qbx::emu
