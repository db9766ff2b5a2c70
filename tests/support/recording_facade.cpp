/*
 * Turns the calls a driver makes on the facade's hooks into plain copies that a test can wait for
 * and inspect. OnMessage and OnError copy the request first, then store the copy in the Recorder
 * under its mutex and wake the waiters, whose predicates run under that same mutex. The other
 * hooks only count the call and work out an answer.
 */
#include "support/recording_facade.h"

#include <algorithm>

namespace qbx::test {

FrameSeen SeeFrame(const CCANRequest& request) {
    FrameSeen seen;
    seen.id = request.id;
    seen.ext = request.ext;
    seen.rtr = request.rtr;
    seen.len = request.len;
    seen.direction = request.direction;
    // The bytes copied next come from dataArea in either case, so they are what data points at
    // only when this is true.
    seen.dataIsOwnArea = request.data == request.dataArea;
    std::copy(request.dataArea, request.dataArea + 8, seen.data);
    seen.year = request.year;
    seen.month = request.month;
    seen.day = request.day;
    seen.hour = request.hour;
    seen.minute = request.minute;
    seen.second = request.second;
    seen.millisecond = request.millisecond;
    seen.microsecond = request.microsecond;
    return seen;
}

namespace {

// Each field is loaded atomically by itself, so the block as a whole is no single snapshot: a
// driver thread may change one field between two loads.
DriverBlock ReadBlock(CZelmorCANDevice* driver) {
    DriverBlock block;
    if (!driver) return block;
    block.read = true;
    block.controllerType = ReadShared(driver->info.controllerType);
    const uint8_t* sr[5] = {&driver->srBit4, &driver->srBit3, &driver->srBit2, &driver->srBit1,
                            &driver->srBit0};
    const uint8_t* mr[8] = {&driver->mrBit7, &driver->mrBit6, &driver->mrBit5, &driver->mrBit4,
                            &driver->mrBit3, &driver->mrBit2, &driver->mrBit1, &driver->mrBit0};
    for (int i = 0; i < 5; ++i) block.sr[i] = ReadShared(*sr[i]);
    for (int i = 0; i < 8; ++i) block.mr[i] = ReadShared(*mr[i]);
    block.rxerr = ReadShared(driver->rxerr);
    block.txerr = ReadShared(driver->txerr);
    block.busUnavailable = ReadShared(driver->status.busUnavailable);
    return block;
}

}  // namespace

// ---- Recorder ---------------------------------------------------------------

void Recorder::AddFrame(const FrameSeen& frame, CCANRequest* keep) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(frame);
        // The recorder owns the request from here on. Storing it under the same lock as the frame
        // means that a waiter who sees the frame also finds the request in kept_.
        if (keep) kept_.emplace_back(keep);
    }
    changed_.notify_all();
}

void Recorder::AddError(const ErrorSeen& error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        errors_.push_back(error);
    }
    changed_.notify_all();
}

void Recorder::KeepRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    keep_ = true;
}

bool Recorder::Keeping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return keep_;
}

void Recorder::SetAction(Action action) {
    std::lock_guard<std::mutex> lock(mutex_);
    action_ = std::move(action);
}

// Returns a copy so that the action runs with the mutex free; it can then call the recorder's
// locking methods without deadlock.
Recorder::Action Recorder::CurrentAction() {
    std::lock_guard<std::mutex> lock(mutex_);
    return action_;
}

void Recorder::Mark() {
    std::lock_guard<std::mutex> lock(mutex_);   // notify under the lock: the
    ++marks_;                                   // waiter may end the test at once
    changed_.notify_all();
}

bool Recorder::WaitUntil(const std::function<bool(const Recorder&)>& done,
                         milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before the first wait, so events recorded earlier count. It must use
    // the Locked readers, since Frames() or Errors() would lock the mutex a second time.
    return changed_.wait_for(lock, timeout, [&] { return done(*this); });
}

// The count is the total since the recorder was made, not since this call: with 3 frames stored,
// waiting for 3 returns at once.
bool Recorder::WaitForFrames(size_t count, milliseconds timeout) {
    return WaitUntil([count](const Recorder& r) { return r.FramesLocked().size() >= count; },
                     timeout);
}

bool Recorder::WaitForErrors(size_t count, milliseconds timeout) {
    return WaitUntil([count](const Recorder& r) { return r.ErrorsLocked().size() >= count; },
                     timeout);
}

bool Recorder::StaysQuiet(milliseconds period) {
    // With 2 frames and 1 error stored the total is 3, and a fourth event ends the wait early with
    // false. One that arrives between this line and the wait is noticed too.
    const size_t now = Events();
    return !WaitUntil([now](const Recorder& r) {
        return r.FramesLocked().size() + r.ErrorsLocked().size() > now;
    }, period);
}

std::vector<FrameSeen> Recorder::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::vector<ErrorSeen> Recorder::Errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
}

std::vector<std::unique_ptr<CCANRequest>> Recorder::TakeKept() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves kept_ empty but keep_ unchanged, so requests kept later gather for the next call.
    return std::move(kept_);
}

size_t Recorder::Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size() + errors_.size();
}

// ---- RecordingFacade --------------------------------------------------------

RecordingFacade::RecordingFacade(const char* name, std::shared_ptr<Recorder> recorder)
    : CCANDevice(const_cast<char*>(name)), recorder_(std::move(recorder)) {}

// Stops here, while the overrides and recorder_ still exist; once the base destructor runs, a hook
// call would no longer reach them.
RecordingFacade::~RecordingFacade() { StopDevice(); }

long RecordingFacade::OnMessage(CCANRequest* request) {
    ++messages;
    // Local copies: the action may destroy this facade.
    std::shared_ptr<Recorder> recorder = recorder_;
    const long result = messageResult;
    const FrameSeen seen = SeeFrame(*request);
    // Sampled once, because it decides both who owns the request and what is answered. Two samples
    // around a KeepRequests() call could answer QBX_OK for a request that was never stored.
    const bool keep = recorder->Keeping();
    recorder->AddFrame(seen, keep ? request : nullptr);
    if (Recorder::Action action = recorder->CurrentAction()) action(this, seen);
    return keep ? long(QBX_OK) : result;
}

long RecordingFacade::OnError(CErrRequest* request) {
    ++errors;
    ErrorSeen seen;
    seen.subType = request->subType;
    seen.direction = request->direction;
    std::copy(request->dataArea, request->dataArea + 8, seen.data);
    seen.driver = ReadBlock(Driver());
    recorder_->AddError(seen);
    // The error is recorded before this call, so a test woken by WaitForErrors may look before the
    // base body has finished.
    const long decoded = CCANDevice::OnError(request);
    // QBX_DECLINED stands for "not scripted": the base result passes through, and any other value
    // replaces it.
    return errorResult == QBX_DECLINED ? decoded : errorResult;
}

long RecordingFacade::OnStatus(CStatusRequest* request) {
    ++statuses;
    const long decoded = CCANDevice::OnStatus(request);
    return statusResult == QBX_DECLINED ? decoded : statusResult;
}

long RecordingFacade::OnControl(CCtrlRequest*) {
    ++controls;
    return controlResult;
}

long RecordingFacade::OnAutoBaud(CAutoBaudRequest*) {
    ++autoBauds;
    return autoBaudResult;
}

CZelmorCANDevice* RecordingFacade::Driver() { return ReadShared(driver); }

uint8_t BusUnavailable(RecordingFacade& facade) {
    // Loaded once, so that the null check and the read below use the same pointer.
    CZelmorCANDevice* driver = facade.Driver();
    return driver ? ReadShared(driver->status.busUnavailable) : uint8_t(1);
}

}  // namespace qbx::test
