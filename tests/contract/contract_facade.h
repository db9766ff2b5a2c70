#ifndef QBX_TESTS_CONTRACT_CONTRACT_FACADE_H
#define QBX_TESTS_CONTRACT_CONTRACT_FACADE_H

// The application side of the contract suite: a CCANDevice whose hooks copy
// what they receive into a Recorder (under its mutex) and notify, so that tests
// wait for a predicate with a deadline. The Recorder is shared and outlives the
// facade, so a test can still look at it (and at requests a hook kept) after
// the facade is gone.

#include <qbxl2/can_device.h>
#include <qbxl2/zelmor_device.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace contract {

using namespace std::chrono_literals;

// How long a test waits for something that must happen, and how long it
// watches for something that must not.
constexpr std::chrono::milliseconds kDeadline = 10s;
constexpr std::chrono::milliseconds kQuietPeriod = 200ms;

// One frame as OnMessage saw it.
struct FrameSeen {
    uint32_t id = 0;
    uint8_t ext = 0;
    uint8_t rtr = 0;
    uint16_t len = 0;
    uint8_t direction = 0;
    bool dataIsOwnArea = false;   // request->data designated its own dataArea
    uint8_t data[8] = {};
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
};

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

// One error report as OnError saw it.
struct ErrorSeen {
    uint16_t subType = 0;
    uint8_t direction = 0;
    uint8_t data[8] = {};
    DriverBlock driver;
};

class ContractFacade;

class Recorder {
public:
    // Runs inside OnMessage after the copy is stored, without the lock held. It
    // may destroy the facade; the hook touches nothing of it afterwards.
    using Action = std::function<void(ContractFacade* facade, const FrameSeen& frame)>;

    void AddFrame(const FrameSeen& frame, CCANRequest* keep);
    void AddError(const ErrorSeen& error);
    // From now on OnMessage keeps its requests (returns 0); they stay here.
    void KeepRequests();
    bool Keeping();
    void SetAction(Action action);
    Action CurrentAction();
    // Pushes a marker the tests use to order events against hook calls.
    void Mark();

    // True once `done` holds (checked on every change), false at the deadline.
    bool WaitUntil(const std::function<bool(const Recorder&)>& done,
                   std::chrono::milliseconds timeout = kDeadline);
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = kDeadline);
    // True when nothing more is recorded within the period.
    bool StaysQuiet(std::chrono::milliseconds period = kQuietPeriod);

    // Readers for predicates (the lock is held while they run) and snapshots.
    const std::vector<FrameSeen>& FramesLocked() const { return frames_; }
    const std::vector<ErrorSeen>& ErrorsLocked() const { return errors_; }
    bool MarkedLocked() const { return marks_ > 0; }
    std::vector<FrameSeen> Frames();
    std::vector<ErrorSeen> Errors();
    // Hands the kept requests over to the caller.
    std::vector<std::unique_ptr<CCANRequest>> TakeKept();
    size_t Events();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<FrameSeen> frames_;
    std::vector<ErrorSeen> errors_;
    std::vector<std::unique_ptr<CCANRequest>> kept_;
    bool keep_ = false;
    size_t marks_ = 0;
    Action action_;
};

class ContractFacade : public CCANDevice {
public:
    ContractFacade(const char* name, std::shared_ptr<Recorder> recorder);
    ~ContractFacade() override;

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;

    Recorder& Log() { return *recorder_; }
    // The driver, read as the hooks' threads may clear it.
    CZelmorCANDevice* Driver();

private:
    std::shared_ptr<Recorder> recorder_;
};

// Fields a driver thread writes, read the way the library writes them.
uint8_t BusUnavailable(ContractFacade& facade);

}  // namespace contract

#endif
