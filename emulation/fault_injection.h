#ifndef QBX_EMULATION_FAULT_INJECTION_H
#define QBX_EMULATION_FAULT_INJECTION_H

// Fault injection and the request log of a board stand-in, one component that
// any stand-in composes: the stand-in asks AdmitOpen() in OnOpen and Admit()
// first in OnControl, and answers only what was admitted. Tests arm faults:
//   refuse open        every open fails while set
//   refuse the n-th    the n-th request from now that matches fails (several
//                      may be armed; each fires once)
//   stop answering     every request fails until ResumeAnswering
//   answer delay       each admitted or refused request waits this long
// A refused request returns false from OnControl and leaves the buffer as is.
// Every request is logged (refused ones marked) before it is answered.
//
// Threads: every member is thread-safe; the delay is spent without the lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "request_log.h"

namespace qbx::emu {

// Which requests a fault applies to: all of them unless a control code or a
// predicate narrows it (both must hold when both are set).
struct RequestMatch {
    using Predicate = std::function<bool(uint32_t code, const uint8_t* bytes, uint32_t length)>;

    std::optional<uint32_t> code;
    Predicate predicate;

    static RequestMatch Any() { return {}; }
    static RequestMatch Code(uint32_t code) { return {code, nullptr}; }
    static RequestMatch Where(Predicate predicate) { return {std::nullopt, std::move(predicate)}; }

    bool Matches(uint32_t code, const uint8_t* bytes, uint32_t length) const;
};

struct FaultInjectionConfig {
    size_t logCapacity = 4096;   // newest log entries kept; 0 keeps none
    size_t storedBytes = RequestLogEntry::kMaxStoredBytes;   // of each request
};

class FaultInjection {
public:
    explicit FaultInjection(FaultInjectionConfig config = {});

    // ---- the stand-in's side ----
    bool AdmitOpen() const;
    // Logs the request and says whether the stand-in answers it.
    bool Admit(uint32_t code, const uint8_t* bytes, uint32_t length);

    // ---- faults (tests) ----
    void RefuseRequest(unsigned nth, RequestMatch match = {});   // nth 0: nothing armed
    void StopAnswering();
    void ResumeAnswering();   // also disarms RefuseRequest faults
    void SetRefuseOpen(bool refuse);
    void SetAnswerDelay(std::chrono::milliseconds delay);

    // ---- the log (tests) ----
    std::vector<RequestLogEntry> Log() const;
    void ClearLog();
    // Requests refused so far (open refusals not included).
    uint64_t RefusedCount() const;

private:
    struct Fault {
        RequestMatch match;
        unsigned remaining;
    };

    bool RefuseLocked(uint32_t code, const uint8_t* bytes, uint32_t length);

    mutable std::mutex mutex_;
    RequestLog log_;
    std::vector<Fault> faults_;
    bool stopAnswering_ = false;
    bool refuseOpen_ = false;
    std::chrono::milliseconds delay_{0};
    uint64_t refused_ = 0;
};

}  // namespace qbx::emu

#endif
