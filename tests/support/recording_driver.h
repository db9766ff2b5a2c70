#ifndef QBX_TESTS_SUPPORT_RECORDING_DRIVER_H
#define QBX_TESTS_SUPPORT_RECORDING_DRIVER_H

// A driver whose own hooks record into a Recorder, for tests that run a driver
// without a facade: OnMessage, OnError, OnControl and OnAutoBaud copy what
// they receive (OnError after the driver's own body, so the driver's status
// is up to date when a waiting test looks) and answer as the driver does. A
// frame probe runs before the frame is stored. After KeepRequests() OnMessage
// keeps its requests, answering keptResult (any value but -14 keeps); they go
// with the recorder, and so with the driver unless a test shares it.
//
// The destructor stops the driver's threads first, so no hook runs on a
// half-destroyed object. A class derived from it must do the same first in its
// own destructor (and be final): each destructor on the way down changes the
// object's virtual table, which the service thread may be reading for a hook
// call until it is stopped.

#include <memory>
#include <utility>

#include "support/recording_facade.h"

namespace qbx::test {

template <class Driver>
class RecordingDriver : public Driver, public RecordsHooks {
public:
    template <class... Args>
    explicit RecordingDriver(Args&&... args)
        : Driver(std::forward<Args>(args)...), RecordsHooks(std::make_shared<Recorder>()) {}
    ~RecordingDriver() override { this->Destroy(); }

    long OnMessage(CCANRequest* request) override {
        const FrameSeen seen = SeeFrame(*request);
        if (Recorder::FrameProbe probe = recorder_->CurrentFrameProbe()) probe(seen);
        const bool keep = recorder_->Keeping();
        recorder_->AddFrame(seen, keep ? request : nullptr);
        return keep ? keptResult : Driver::OnMessage(request);
    }
    long OnError(CErrRequest* request) override {
        const long result = Driver::OnError(request);
        recorder_->AddError(SeeError(*request, this));
        return result;
    }
    long OnControl(CCtrlRequest* request) override {
        recorder_->AddControl(SeeControl(*request));
        return Driver::OnControl(request);
    }
    long OnAutoBaud(CAutoBaudRequest* request) override {
        recorder_->AddAutoBaud(SeeAutoBaud(*request));
        return Driver::OnAutoBaud(request);
    }

    long keptResult = 1;
};

}  // namespace qbx::test

#endif
