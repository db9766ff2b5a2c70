#ifndef QBX_EMULATION_DPM_REQUEST_LOG_H
#define QBX_EMULATION_DPM_REQUEST_LOG_H

// The DPM board's log of the device-control requests it received and its
// fault injection: refuse the open, refuse the n-th matching request, stop
// answering, answer late. Thread-safe.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qbx::emu {

struct DpmLogEntry {
    uint64_t sequence = 0;      // 1 for the first request since the last Clear
    uint32_t code = 0;
    uint32_t length = 0;
    bool refused = false;       // failed by fault injection
    std::vector<uint8_t> bytes; // the buffer as it came in
};

// Which requests a fault applies to: a control code (0 any) and optionally
// the value of one byte of the buffer (offset -1: any).
struct DpmRequestMatch {
    uint32_t code = 0;
    int offset = -1;
    int value = -1;
};

class DpmRequestLog {
public:
    explicit DpmRequestLog(size_t capacity) : capacity_(capacity) {}

    // Logs the request and decides whether it is answered (after the delay).
    bool Admit(uint32_t code, const uint8_t* in, uint32_t length);
    bool OpenAllowed() const;

    void RefuseRequest(unsigned nth, DpmRequestMatch match = {});
    void StopAnswering();
    void ResumeAnswering();     // also disarms RefuseRequest faults
    void SetRefuseOpen(bool refuse);
    void SetAnswerDelay(std::chrono::milliseconds delay);

    std::vector<DpmLogEntry> Entries() const;   // oldest first, newest `capacity` kept
    void Clear();

private:
    struct Fault {
        DpmRequestMatch match;
        unsigned remaining;
    };
    static bool Matches(const DpmRequestMatch& m, uint32_t code, const uint8_t* in, uint32_t length);

    const size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<Fault> faults_;
    bool stopAnswering_ = false;
    bool refuseOpen_ = false;
    std::chrono::milliseconds delay_{0};
    std::vector<DpmLogEntry> entries_;
    size_t head_ = 0;
    uint64_t sequence_ = 0;
};

}  // namespace qbx::emu

#endif
