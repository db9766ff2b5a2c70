#ifndef QBX_TESTS_SUPPORT_RECORDING_FACADE_H
#define QBX_TESTS_SUPPORT_RECORDING_FACADE_H

// The application side of the tests: a CCANDevice whose hooks count their
// calls, copy what they receive into a Recorder (under its mutex, then
// notify) and answer as the test scripted. Tests wait for a predicate with a
// deadline. The Recorder is shared and may outlive the facade, so a test can
// still look at it (and at requests a hook kept) after the facade is gone.
// A driver's own hooks record into one the same way (recording_driver.h).
//
// Hook answers: OnMessage keeps its requests (0) after KeepRequests(), else
// answers messageResult. OnError and OnStatus run the facade's default body
// first (so the facade's controller-status copy is kept) and answer its result
// unless errorResult / statusResult say otherwise; OnControl and OnAutoBaud
// answer their results. All results start at -14 (declined).

#include <qbxl2/can_device.h>
#include <qbxl2/result_codes.h>
#include <qbxl2/zelmor_device.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/deadline.h"

namespace qbx::test {

// A field a driver thread writes, read the way the library writes it.
template <class T>
T ReadShared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// One frame as OnMessage saw it.
struct FrameSeen {
    uint32_t id = 0;
    uint8_t ext = 0;
    uint8_t rtr = 0;
    uint16_t len = 0;
    uint8_t direction = 0;
    bool dataIsOwnArea = false;   // request->data designated its own dataArea
    uint8_t data[8] = {};
    uint8_t afterData = 0;        // dataArea[8], the first byte past the data bytes
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int32_t microsecond = 0;
};

// The copy OnMessage keeps of a frame.
FrameSeen SeeFrame(const CCANRequest& request);

// The driver's controller-status block, read inside OnError (the driver has
// recorded the report by then).
struct DriverBlock {
    bool read = false;   // false: the facade had no driver any more
    uint8_t controllerType = 0;
    uint8_t sr[5] = {};  // srBit4 .. srBit0
    uint8_t mr[8] = {};  // mrBit7 .. mrBit0
    uint8_t rxerr = 0;
    uint8_t txerr = 0;
    uint8_t busUnavailable = 0;
};

// The driver's block as it stands (read = false for no driver).
DriverBlock ReadDriverBlock(CZelmorCANDevice* driver);

// One error report as OnError saw it.
struct ErrorSeen {
    uint16_t subType = 0;
    uint8_t direction = 0;
    uint8_t data[8] = {};
    DriverBlock driver;
};

// The copy OnError keeps of a report, with the driver's block.
ErrorSeen SeeError(const CErrRequest& request, CZelmorCANDevice* driver);

// One controller reply as OnControl saw it.
struct ControlSeen {
    uint16_t type = 0;
    uint16_t subType = 0;
    uint8_t data[8] = {};
};

ControlSeen SeeControl(const CCtrlRequest& request);

// One bit-rate detection report as OnAutoBaud saw it.
struct AutoBaudSeen {
    uint16_t macro = 0;
    uint16_t status = 0;
};

AutoBaudSeen SeeAutoBaud(CAutoBaudRequest& request);

class RecordingFacade;

class Recorder {
public:
    // Runs inside OnMessage after the copy is stored, without the lock held. It
    // may destroy the facade; the hook touches nothing of it afterwards.
    using Action = std::function<void(RecordingFacade* facade, const FrameSeen& frame)>;

    // Runs in the hook before the frame is stored, so a test that waited for
    // the frame sees what it did. Set it before frames arrive.
    using FrameProbe = std::function<void(const FrameSeen& frame)>;

    void AddFrame(const FrameSeen& frame, CCANRequest* keep);
    void AddError(const ErrorSeen& error);
    void AddControl(const ControlSeen& control);
    void AddAutoBaud(const AutoBaudSeen& report);
    // From now on OnMessage keeps its requests (returns 0); they stay here.
    void KeepRequests();
    bool Keeping();
    void SetAction(Action action);
    Action CurrentAction();
    void SetFrameProbe(FrameProbe probe);
    FrameProbe CurrentFrameProbe();
    // Pushes a marker the tests use to order events against hook calls.
    void Mark();

    // True once `done` holds (checked on every change), false at the deadline.
    bool WaitUntil(const std::function<bool(const Recorder&)>& done,
                   milliseconds timeout = kDeadline);
    bool WaitForFrames(size_t count, milliseconds timeout = kDeadline);
    bool WaitForErrors(size_t count, milliseconds timeout = kDeadline);
    bool WaitForControls(size_t count, milliseconds timeout = kDeadline);
    bool WaitForAutoBauds(size_t count, milliseconds timeout = kDeadline);
    // At least `count` detection reports with this status arrived.
    bool WaitForAutoBaudStatus(uint16_t status, size_t count, milliseconds timeout = kDeadline);
    // An error report with this code (data byte 0) arrived.
    bool WaitForErrorCode(uint8_t code, milliseconds timeout = kDeadline);
    // True when nothing more is recorded within the period.
    bool StaysQuiet(milliseconds period = kQuietPeriod);

    // Readers for predicates (the lock is held while they run) and snapshots.
    const std::vector<FrameSeen>& FramesLocked() const { return frames_; }
    const std::vector<ErrorSeen>& ErrorsLocked() const { return errors_; }
    const std::vector<ControlSeen>& ControlsLocked() const { return controls_; }
    const std::vector<AutoBaudSeen>& AutoBaudsLocked() const { return autoBauds_; }
    bool MarkedLocked() const { return marks_ > 0; }
    std::vector<FrameSeen> Frames();
    std::vector<ErrorSeen> Errors();
    std::vector<ControlSeen> Controls();
    std::vector<AutoBaudSeen> AutoBauds();
    // Hands the kept requests over to the caller.
    std::vector<std::unique_ptr<CCANRequest>> TakeKept();
    size_t Events();

private:
    // Under the lock: add and notify, replace, copy out.
    template <class T>
    void Append(std::vector<T>& list, const T& item);
    template <class T>
    void Store(T& field, T value);
    template <class T>
    T Copy(const T& field);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FrameSeen> frames_;
    std::vector<ErrorSeen> errors_;
    std::vector<ControlSeen> controls_;
    std::vector<AutoBaudSeen> autoBauds_;
    std::vector<std::unique_ptr<CCANRequest>> kept_;
    bool keep_ = false;
    size_t marks_ = 0;
    Action action_;
    FrameProbe probe_;
};

// The recorder of an object whose hooks fill it, with the shorthands tests use.
class RecordsHooks {
public:
    explicit RecordsHooks(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}

    Recorder& Log() { return *recorder_; }
    std::shared_ptr<Recorder> SharedLog() { return recorder_; }
    bool WaitForFrames(size_t count, milliseconds timeout = kDeadline) {
        return recorder_->WaitForFrames(count, timeout);
    }
    bool WaitForErrors(size_t count, milliseconds timeout = kDeadline) {
        return recorder_->WaitForErrors(count, timeout);
    }
    std::vector<FrameSeen> Frames() { return recorder_->Frames(); }
    std::vector<ErrorSeen> Errors() { return recorder_->Errors(); }

protected:
    std::shared_ptr<Recorder> recorder_;
};

class RecordingFacade : public CCANDevice, public RecordsHooks {
public:
    explicit RecordingFacade(const char* name = "tfacade_none",
                             std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>());
    ~RecordingFacade() override;

    // Replaces whatever driver the name produced with `replacement`, which the
    // facade then owns.
    template <class Driver>
    Driver* Install(Driver* replacement) {
        StopDevice();
        driver = replacement;
        return replacement;
    }

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;
    long OnStatus(CStatusRequest* request) override;
    long OnControl(CCtrlRequest* request) override;
    long OnAutoBaud(CAutoBaudRequest* request) override;

    // The driver, read as the hooks' threads may clear it.
    CZelmorCANDevice* Driver();

    long messageResult = QBX_DECLINED;
    long errorResult = QBX_DECLINED;
    long statusResult = QBX_DECLINED;
    long controlResult = QBX_DECLINED;
    long autoBaudResult = QBX_DECLINED;
    std::atomic<int> messages{0};
    std::atomic<int> errors{0};
    std::atomic<int> statuses{0};
    std::atomic<int> controls{0};
    std::atomic<int> autoBauds{0};
};

// The driver's busUnavailable flag (1 when the facade has no driver).
uint8_t BusUnavailable(RecordingFacade& facade);

}  // namespace qbx::test

#endif
