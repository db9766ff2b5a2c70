/*
 * Keeps requests in a ring sized at construction: head_ names the slot written next, so Append
 * overwrites the oldest entry once the ring is full, and Entries starts its walk there.
 */
#include "request_log.h"

#include <algorithm>

namespace qbx::emu {

RequestLog::RequestLog(size_t capacity, size_t storedBytes)
    : ring_(capacity), storedBytes_(std::min(storedBytes, RequestLogEntry::kMaxStoredBytes)) {}

void RequestLog::Append(uint32_t code, const uint8_t* in, uint32_t length, bool refused) {
    ++sequence_;
    if (ring_.empty()) {
        return;
    }
    RequestLogEntry& e = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    e.sequence = sequence_;
    e.code = code;
    e.length = length;
    e.refused = refused;
    e.bytes.fill(0);
    e.stored = in ? std::min<size_t>(length, storedBytes_) : 0;
    std::copy(in, in + e.stored, e.bytes.begin());
}

std::vector<RequestLogEntry> RequestLog::Entries() const {
    std::vector<RequestLogEntry> out;
    for (size_t i = 0; i < ring_.size(); ++i) {
        // With capacity 3 and four requests, head_ is 1 and the walk visits slots 1, 2, 0, giving
        // sequences 2, 3, 4. Sequence 0 marks a slot not written since the last Clear.
        const RequestLogEntry& e = ring_[(head_ + i) % ring_.size()];
        if (e.sequence != 0) {
            out.push_back(e);
        }
    }
    return out;
}

void RequestLog::Clear() {
    for (RequestLogEntry& e : ring_) {
        e.sequence = 0;
    }
    head_ = 0;
    sequence_ = 0;
}

}  // namespace qbx::emu
