/*
 * Decides for each incoming request whether it is answered, and keeps a bounded log of them. Admit
 * runs the armed faults, writes the entry and reads the delay under one lock, then sleeps after
 * releasing it. The setters change that same state under the mutex, so a change applies from the
 * next request that takes the lock. Entries unrolls the ring into arrival order.
 */
#include "dpm_request_log.h"

#include <thread>

namespace qbx::emu {

bool DpmRequestLog::Matches(const DpmRequestMatch& m, uint32_t code, const uint8_t* in,
                            uint32_t length) {
    if (m.code != 0 && m.code != code) {
        return false;
    }
    if (m.offset < 0) {
        return true;
    }
    // The length test comes before the read: offset 4 needs at least 5 bytes, and a null buffer
    // never matches.
    return in && uint32_t(m.offset) < length && in[m.offset] == m.value;
}

bool DpmRequestLog::Admit(uint32_t code, const uint8_t* in, uint32_t length) {
    bool refused;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused = stopAnswering_;
        for (auto it = faults_.begin(); it != faults_.end();) {
            // The countdown runs only on a match. With nth 2, the first match leaves 1 and the
            // second reaches 0, refuses the request and removes the fault.
            if (Matches(it->match, code, in, length) && --it->remaining == 0) {
                refused = true;
                it = faults_.erase(it);
            } else {
                ++it;
            }
        }
        ++sequence_;
        if (capacity_ > 0) {
            DpmLogEntry entry{sequence_, code, length, refused, {}};
            if (in) {
                entry.bytes.assign(in, in + length);
            }
            if (entries_.size() < capacity_) {
                entries_.push_back(std::move(entry));
            } else {
                // Once full, head_ is the oldest slot. With capacity 3, request 4 overwrites slot
                // 0 and head_ becomes 1, so Entries reads slots 1, 2, 0.
                entries_[head_] = std::move(entry);
                head_ = (head_ + 1) % capacity_;
            }
        }
        delay = delay_;
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);   // emulated latency of the board
    }
    return !refused;
}

bool DpmRequestLog::OpenAllowed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !refuseOpen_;
}

void DpmRequestLog::RefuseRequest(unsigned nth, DpmRequestMatch match) {
    if (nth == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(Fault{match, nth});
}

void DpmRequestLog::StopAnswering() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAnswering_ = true;
}

void DpmRequestLog::ResumeAnswering() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAnswering_ = false;
    faults_.clear();
}

void DpmRequestLog::SetRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseOpen_ = refuse;
}

void DpmRequestLog::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::vector<DpmLogEntry> DpmRequestLog::Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DpmLogEntry> out;
    out.reserve(entries_.size());
    for (size_t i = 0; i < entries_.size(); ++i) {
        out.push_back(entries_[(head_ + i) % entries_.size()]);
    }
    return out;
}

void DpmRequestLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
    // Refilling appends from slot 0, so a head_ left over from a full ring would break the order.
    head_ = 0;
    sequence_ = 0;
}

}  // namespace qbx::emu
