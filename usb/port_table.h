#ifndef QBXUSB_PORT_TABLE_H
#define QBXUSB_PORT_TABLE_H

// The library's table of open ports. An FT_HANDLE is a number from this
// table, never an address: a handle is looked up, not dereferenced, and the
// number of a closed port is never handed out again.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "event_notifier.h"
#include "serial_port.h"

namespace qbx::usb {

struct OpenPort {
    explicit OpenPort(std::unique_ptr<SerialPort> opened) : port(std::move(opened)) {}
    ~OpenPort();

    std::unique_ptr<SerialPort> port;
    std::mutex notifierMutex;                  // guards notifier
    std::unique_ptr<EventNotifier> notifier;   // started by the first notification request
};

class PortTable {
public:
    static PortTable& Instance();

    FT_HANDLE Add(std::shared_ptr<OpenPort> port);
    // The port behind `handle`, or null for a handle that is not open.
    std::shared_ptr<OpenPort> Find(FT_HANDLE handle) const;
    // Takes the port out of the table; null when it was not there.
    std::shared_ptr<OpenPort> Remove(FT_HANDLE handle);

private:
    PortTable() = default;

    mutable std::mutex mutex_;
    std::unordered_map<std::uintptr_t, std::shared_ptr<OpenPort>> ports_;
    std::uintptr_t lastNumber_ = 0;
};

}  // namespace qbx::usb

#endif
