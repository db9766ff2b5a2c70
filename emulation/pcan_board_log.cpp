// The board's request log and its fault injection.

#include <algorithm>
#include <thread>

#include "pcan_board.h"

namespace qbx::emu {

uint32_t PcanLogEntry::Count() const {
    return length >= pcan::kIoctlHeaderSize ? pcan::LoadLE32(bytes.data() + pcan::kOffIoctlCount)
                                            : 0;
}

bool PcanLogEntry::HasRecord() const {
    return length >= kStoredBytes;
}

PcanRecord PcanLogEntry::Record() const {
    PcanRecord r{};
    std::copy(bytes.begin() + pcan::kOffIoctlPayload, bytes.end(), r.begin());
    return r;
}

bool PcanLogEntry::IsCommand(uint8_t command) const {
    return code == pcan::kIoctlSendRecord && HasRecord() &&
           bytes[pcan::kOffIoctlPayload + pcan::kOffKind] == pcan::kKindCommand &&
           bytes[pcan::kOffIoctlPayload + pcan::kOffCommand] == command;
}

bool PcanBoard::Matches(const PcanRequestMatch& m, uint32_t code, const uint8_t* in,
                        uint32_t length) const {
    if (m.code != 0 && m.code != code) {
        return false;
    }
    if (m.kind < 0 && m.command < 0) {
        return true;
    }
    if (length < PcanLogEntry::kStoredBytes) {
        return false;   // no whole record to match
    }
    const uint8_t* record = in + pcan::kOffIoctlPayload;
    return (m.kind < 0 || record[pcan::kOffKind] == m.kind) &&
           (m.command < 0 || record[pcan::kOffCommand] == m.command);
}

// Logs the request and decides whether it is answered.
bool PcanBoard::Admit(uint32_t code, const uint8_t* in, uint32_t length) {
    bool refused;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(logMutex_);
        refused = stopAnswering_;
        for (auto it = faults_.begin(); it != faults_.end();) {
            if (Matches(it->match, code, in, length) && --it->remaining == 0) {
                refused = true;
                it = faults_.erase(it);
            } else {
                ++it;
            }
        }
        AppendLog(code, in, length, refused);
        delay = delay_;
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
    }
    return !refused;
}

void PcanBoard::AppendLog(uint32_t code, const uint8_t* in, uint32_t length, bool refused) {
    ++logSequence_;
    if (log_.empty()) {
        return;
    }
    PcanLogEntry& e = log_[logHead_];
    logHead_ = (logHead_ + 1) % log_.size();
    e.sequence = logSequence_;
    e.code = code;
    e.length = length;
    e.refused = refused;
    e.bytes.fill(0);
    std::copy(in, in + std::min<size_t>(length, e.bytes.size()), e.bytes.begin());
}

std::vector<PcanLogEntry> PcanBoard::Log() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    std::vector<PcanLogEntry> out;
    for (size_t i = 0; i < log_.size(); ++i) {
        const PcanLogEntry& e = log_[(logHead_ + i) % log_.size()];
        if (e.sequence != 0) {
            out.push_back(e);
        }
    }
    return out;
}

std::vector<PcanRecord> PcanBoard::RecordsSent() const {
    std::vector<PcanRecord> out;
    for (const PcanLogEntry& e : Log()) {
        if (e.code == pcan::kIoctlSendRecord && e.HasRecord() && !e.refused) {
            out.push_back(e.Record());
        }
    }
    return out;
}

void PcanBoard::ClearLog() {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (PcanLogEntry& e : log_) {
        e.sequence = 0;
    }
    logHead_ = 0;
    logSequence_ = 0;
}

void PcanBoard::RefuseRequest(unsigned nth, PcanRequestMatch match) {
    if (nth == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(logMutex_);
    faults_.push_back(Fault{match, nth});
}

void PcanBoard::StopAnswering() {
    std::lock_guard<std::mutex> lock(logMutex_);
    stopAnswering_ = true;
}

void PcanBoard::ResumeAnswering() {
    std::lock_guard<std::mutex> lock(logMutex_);
    stopAnswering_ = false;
    faults_.clear();
}

void PcanBoard::SetRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> lock(logMutex_);
    refuseOpen_ = refuse;
}

void PcanBoard::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(logMutex_);
    delay_ = delay;
}

}  // namespace qbx::emu
