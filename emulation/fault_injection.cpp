/*
 * Gives a board one place to ask whether an open or a request goes through, and tests one place to
 * make them fail. A request passes from Admit to RefuseLocked, then into the log with the outcome,
 * and finally waits out the delay. Faults, log, delay and refusal count share one mutex.
 */
#include "fault_injection.h"

#include <thread>

namespace qbx::emu {

bool RequestMatch::Matches(uint32_t requestCode, const uint8_t* bytes, uint32_t length) const {
    if (code && *code != requestCode) {
        return false;
    }
    // An empty predicate accepts the request. Admit gets here with the mutex held, so a predicate
    // must not call back into the same FaultInjection.
    return !predicate || predicate(requestCode, bytes, length);
}

FaultInjection::FaultInjection(FaultInjectionConfig config)
    : log_(config.logCapacity, config.storedBytes) {}

bool FaultInjection::AdmitOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !refuseOpen_;
}

bool FaultInjection::Admit(uint32_t code, const uint8_t* bytes, uint32_t length) {
    bool refused;
    std::chrono::milliseconds delay;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The decision comes first because the log entry carries it. Both stay under one lock, so
        // log order is also the order in which faults count requests.
        refused = RefuseLocked(code, bytes, length);
        log_.Append(code, bytes, length, refused);
        refused_ += refused ? 1 : 0;
        delay = delay_;
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);   // emulated latency of the device
    }
    return !refused;
}

// Every armed fault that matches counts the request, so two faults armed for
// the same request both fire on it.
bool FaultInjection::RefuseLocked(uint32_t code, const uint8_t* bytes, uint32_t length) {
    bool refused = stopAnswering_;
    for (auto it = faults_.begin(); it != faults_.end();) {
        // A fault armed with nth 3 goes 3, 2, 1 on matching requests and fires on the third. Other
        // requests leave it alone.
        if (it->match.Matches(code, bytes, length) && --it->remaining == 0) {
            refused = true;
            it = faults_.erase(it);
        } else {
            ++it;
        }
    }
    return refused;
}

void FaultInjection::RefuseRequest(unsigned nth, RequestMatch match) {
    // A count of 0 would wrap on the first decrement instead of firing.
    if (nth == 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(Fault{std::move(match), nth});
}

void FaultInjection::StopAnswering() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAnswering_ = true;
}

void FaultInjection::ResumeAnswering() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopAnswering_ = false;
    faults_.clear();
}

void FaultInjection::SetRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseOpen_ = refuse;
}

void FaultInjection::SetAnswerDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(mutex_);
    delay_ = delay;
}

std::vector<RequestLogEntry> FaultInjection::Log() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_.Entries();
}

// The refusal count is separate and keeps running across a cleared log.
void FaultInjection::ClearLog() {
    std::lock_guard<std::mutex> lock(mutex_);
    log_.Clear();
}

uint64_t FaultInjection::RefusedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return refused_;
}

}  // namespace qbx::emu
