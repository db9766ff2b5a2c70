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
    seen.dataIsOwnArea = request.data == request.dataArea;
    std::copy(request.dataArea, request.dataArea + 8, seen.data);
    seen.afterData = request.dataArea[8];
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

DriverBlock ReadDriverBlock(CZelmorCANDevice* driver) {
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

ErrorSeen SeeError(const CErrRequest& request, CZelmorCANDevice* driver) {
    ErrorSeen seen;
    seen.subType = request.subType;
    seen.direction = request.direction;
    std::copy(request.dataArea, request.dataArea + 8, seen.data);
    seen.driver = ReadDriverBlock(driver);
    return seen;
}

ControlSeen SeeControl(const CCtrlRequest& request) {
    ControlSeen seen;
    seen.type = request.type;
    seen.subType = request.subType;
    std::copy(request.dataArea, request.dataArea + 8, seen.data);
    return seen;
}

AutoBaudSeen SeeAutoBaud(CAutoBaudRequest& request) {
    return AutoBaudSeen{request.GetBitRateMacro(), request.GetStatus()};
}

// ---- Recorder ---------------------------------------------------------------

template <class T>
void Recorder::Append(std::vector<T>& list, const T& item) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back(item);
    }
    changed_.notify_all();
}

template <class T>
void Recorder::Store(T& field, T value) {
    std::lock_guard<std::mutex> lock(mutex_);
    field = std::move(value);
}

template <class T>
T Recorder::Copy(const T& field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return field;
}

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

void Recorder::AddError(const ErrorSeen& error) { Append(errors_, error); }
void Recorder::AddControl(const ControlSeen& control) { Append(controls_, control); }
void Recorder::AddAutoBaud(const AutoBaudSeen& report) { Append(autoBauds_, report); }

void Recorder::KeepRequests() { Store(keep_, true); }
bool Recorder::Keeping() { return Copy(keep_); }
void Recorder::SetAction(Action action) { Store(action_, std::move(action)); }
Recorder::Action Recorder::CurrentAction() { return Copy(action_); }
void Recorder::SetFrameProbe(FrameProbe probe) { Store(probe_, std::move(probe)); }
Recorder::FrameProbe Recorder::CurrentFrameProbe() { return Copy(probe_); }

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

namespace {

// A predicate: the list `read` gives has at least `count` entries.
template <class Read>
std::function<bool(const Recorder&)> AtLeast(size_t count, Read read) {
    return [count, read](const Recorder& r) { return (r.*read)().size() >= count; };
}

}  // namespace

bool Recorder::WaitForFrames(size_t count, milliseconds timeout) {
    return WaitUntil(AtLeast(count, &Recorder::FramesLocked), timeout);
}
bool Recorder::WaitForErrors(size_t count, milliseconds timeout) {
    return WaitUntil(AtLeast(count, &Recorder::ErrorsLocked), timeout);
}
bool Recorder::WaitForControls(size_t count, milliseconds timeout) {
    return WaitUntil(AtLeast(count, &Recorder::ControlsLocked), timeout);
}
bool Recorder::WaitForAutoBauds(size_t count, milliseconds timeout) {
    return WaitUntil(AtLeast(count, &Recorder::AutoBaudsLocked), timeout);
}

bool Recorder::WaitForAutoBaudStatus(uint16_t status, size_t count, milliseconds timeout) {
    return WaitUntil([status, count](const Recorder& r) {
        const auto& reports = r.AutoBaudsLocked();
        return size_t(std::count_if(reports.begin(), reports.end(), [status](const AutoBaudSeen& a) {
                   return a.status == status;
               })) >= count;
    }, timeout);
}

bool Recorder::WaitForErrorCode(uint8_t code, milliseconds timeout) {
    return WaitUntil([code](const Recorder& r) {
        const auto& errors = r.ErrorsLocked();
        return std::any_of(errors.begin(), errors.end(),
                           [code](const ErrorSeen& e) { return e.data[0] == code; });
    }, timeout);
}

bool Recorder::StaysQuiet(milliseconds period) {
    // With 2 frames and 1 error stored the total is 3, and a fourth event ends the wait early with
    // false. One that arrives between this line and the wait is noticed too.
    const size_t now = Events();
    return !WaitUntil([now](const Recorder& r) {
        return r.FramesLocked().size() + r.ErrorsLocked().size() > now;
    }, period);
}

std::vector<FrameSeen> Recorder::Frames() { return Copy(frames_); }
std::vector<ErrorSeen> Recorder::Errors() { return Copy(errors_); }
std::vector<ControlSeen> Recorder::Controls() { return Copy(controls_); }
std::vector<AutoBaudSeen> Recorder::AutoBauds() { return Copy(autoBauds_); }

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
    : CCANDevice(const_cast<char*>(name)), RecordsHooks(std::move(recorder)) {}

// Stops here, while the overrides and recorder_ still exist; once the base destructor runs, a hook
// call would no longer reach them.
RecordingFacade::~RecordingFacade() { StopDevice(); }

long RecordingFacade::OnMessage(CCANRequest* request) {
    ++messages;
    // Local copies: the action may destroy this facade.
    std::shared_ptr<Recorder> recorder = recorder_;
    const long result = messageResult;
    const FrameSeen seen = SeeFrame(*request);
    if (Recorder::FrameProbe probe = recorder->CurrentFrameProbe()) probe(seen);
    const bool keep = recorder->Keeping();
    recorder->AddFrame(seen, keep ? request : nullptr);
    if (Recorder::Action action = recorder->CurrentAction()) action(this, seen);
    return keep ? long(QBX_OK) : result;
}

long RecordingFacade::OnError(CErrRequest* request) {
    ++errors;
    recorder_->AddError(SeeError(*request, Driver()));
    const long decoded = CCANDevice::OnError(request);
    return errorResult == QBX_DECLINED ? decoded : errorResult;
}

long RecordingFacade::OnStatus(CStatusRequest* request) {
    ++statuses;
    const long decoded = CCANDevice::OnStatus(request);
    return statusResult == QBX_DECLINED ? decoded : statusResult;
}

long RecordingFacade::OnControl(CCtrlRequest* request) {
    ++controls;
    if (request) recorder_->AddControl(SeeControl(*request));
    return controlResult;
}

long RecordingFacade::OnAutoBaud(CAutoBaudRequest* request) {
    ++autoBauds;
    if (request) recorder_->AddAutoBaud(SeeAutoBaud(*request));
    return autoBaudResult;
}

CZelmorCANDevice* RecordingFacade::Driver() { return ReadShared(driver); }

uint8_t BusUnavailable(RecordingFacade& facade) {
    // Loaded once, so that the null check and the read below use the same pointer.
    CZelmorCANDevice* driver = facade.Driver();
    return driver ? ReadShared(driver->status.busUnavailable) : uint8_t(1);
}

}  // namespace qbx::test
