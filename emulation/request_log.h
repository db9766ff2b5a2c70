#ifndef QBX_EMULATION_REQUEST_LOG_H
#define QBX_EMULATION_REQUEST_LOG_H

// The device-control requests a board stand-in received, newest `capacity`
// kept: control code, length, whether fault injection refused it, and the
// first bytes as they came in (before the stand-in answered over them).
// Not locked: FaultInjection owns one and guards it with its lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qbx::emu {

struct RequestLogEntry {
    // The most bytes of one request any log keeps.
    static constexpr size_t kMaxStoredBytes = 64;

    uint64_t sequence = 0;   // 1 for the first request since the last Clear
    uint32_t code = 0;
    uint32_t length = 0;
    bool refused = false;
    size_t stored = 0;       // min(length, the log's stored bytes)
    std::array<uint8_t, kMaxStoredBytes> bytes{};   // the stored bytes, zero after
};

class RequestLog {
public:
    // Keeps the newest `capacity` entries (0 keeps none, but still counts) with
    // up to `storedBytes` bytes of each (at most kMaxStoredBytes).
    RequestLog(size_t capacity, size_t storedBytes);

    // `in` may be null when `length` is 0.
    void Append(uint32_t code, const uint8_t* in, uint32_t length, bool refused);
    // Oldest first.
    std::vector<RequestLogEntry> Entries() const;
    void Clear();

private:
    std::vector<RequestLogEntry> ring_;
    size_t storedBytes_;
    size_t head_ = 0;
    uint64_t sequence_ = 0;
};

}  // namespace qbx::emu

#endif
