#include "port_table.h"

namespace qbx::usb {

namespace {

// Handle numbers start away from 0 and small integers, so that a null or
// small bogus value is never a valid handle.
constexpr std::uintptr_t kFirstHandleNumber = 0x51B0000;

}  // namespace

OpenPort::~OpenPort() {
    notifier.reset();
}

PortTable& PortTable::Instance() {
    // Never destroyed: ports still open at exit keep their threads, which
    // must not find the table gone.
    static PortTable* table = new PortTable;
    return *table;
}

FT_HANDLE PortTable::Add(std::shared_ptr<OpenPort> port) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uintptr_t number = kFirstHandleNumber + ++lastNumber_;
    ports_.emplace(number, std::move(port));
    return reinterpret_cast<FT_HANDLE>(number);
}

std::shared_ptr<OpenPort> PortTable::Find(FT_HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == ports_.end() ? nullptr : it->second;
}

std::shared_ptr<OpenPort> PortTable::Remove(FT_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = ports_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == ports_.end()) {
        return nullptr;
    }
    std::shared_ptr<OpenPort> port = std::move(it->second);
    ports_.erase(it);
    return port;
}

}  // namespace qbx::usb
