// The DPM board's bit-rate detection runs, on a thread of their own.
#include "dpm_board.h"

namespace qbx::board {

using namespace qbx::dpm;

void DpmBoard::StartDetection(const DetectionCommand& command) {
    StopDetection();
    {
        std::lock_guard<std::mutex> lock(detectMutex_);
        detectStop_ = false;
    }
    detecting_.store(true);
    detector_ = std::thread([this, command] { RunDetection(command); });
}

void DpmBoard::StopDetection() {
    {
        std::lock_guard<std::mutex> lock(detectMutex_);
        detectStop_ = true;
    }
    detectWake_.notify_all();
    if (detector_.joinable()) detector_.join();
    detecting_.store(false);
}

void DpmBoard::Report(uint8_t code, uint16_t macro) {
    Message report;
    BuildDetectionReport(report, code, macro);
    Queue(report);
}

// Waits up to `pause`; true when the run was stopped.
bool DpmBoard::PauseUnlessStopped(std::chrono::milliseconds pause) {
    std::unique_lock<std::mutex> lock(detectMutex_);
    return detectWake_.wait_for(lock, pause, [this] { return detectStop_; });
}

void DpmBoard::RunDetection(DetectionCommand command) {
    const uint8_t passive = command.active ? 0 : kReportPassiveBit;
    bool found = false;
    for (size_t i = 0; i < command.count && !found; ++i) {
        const Candidate& candidate = command.candidates[i];
        found = command.active ? TryActive(command, candidate) : TryPassive(candidate);
        {
            std::lock_guard<std::mutex> lock(detectMutex_);
            if (detectStop_) return;   // stopped: no further report
        }
        if (found) Report(passive | kReportDetected, candidate.macro);
    }
    controller_->Stop();
    controller_->SetListenOnly(false);
    if (!found) Report(passive | kReportEnded, 0);
    detecting_.store(false);
}

// Sends the test frame at the candidate's rate, `tries` times at most; another
// node's acknowledge is the proof.
bool DpmBoard::TryActive(const DetectionCommand& command, const Candidate& candidate) {
    const CanFrame& probe = command.testFrame;
    const unsigned tries = candidate.tries ? candidate.tries : 1;
    for (unsigned t = 0; t < tries; ++t) {
        controller_->Stop();
        controller_->SetListenOnly(false);
        controller_->LoadBitTiming(BitTiming::FromMacro(candidate.macro));
        controller_->Start();
        Report(kReportTrying, candidate.macro);
        bool acknowledged = false;
        controller_->SendAndConfirm(probe, &acknowledged);
        controller_->Stop();
        if (acknowledged) return true;
        if (PauseUnlessStopped(std::chrono::milliseconds(candidate.tryParam))) return false;
    }
    return false;
}

// Listens at the candidate's rate: traffic without a bus error is the proof.
// "Now trying" goes out once the controller listens at the candidate's rate.
bool DpmBoard::TryPassive(const Candidate& candidate) {
    {
        std::lock_guard<std::mutex> lock(detectMutex_);
        framesSeen_ = errorsSeen_ = 0;
    }
    controller_->Stop();
    controller_->SetListenOnly(true);
    controller_->LoadBitTiming(BitTiming::FromMacro(candidate.macro));
    controller_->Start();
    Report(kReportPassiveBit | kReportTrying, candidate.macro);
    std::unique_lock<std::mutex> lock(detectMutex_);
    detectWake_.wait_for(lock, std::chrono::milliseconds(candidate.tryParam),
                         [this] { return detectStop_ || framesSeen_ > 0 || errorsSeen_ > 0; });
    const bool detected = !detectStop_ && framesSeen_ > 0 && errorsSeen_ == 0;
    lock.unlock();
    controller_->Stop();
    return detected;
}

}  // namespace qbx::board
