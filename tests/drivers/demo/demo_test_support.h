#ifndef QBX_TESTS_DRIVERS_DEMO_DEMO_TEST_SUPPORT_H
#define QBX_TESTS_DRIVERS_DEMO_DEMO_TEST_SUPPORT_H

// Helpers of the demo device tests: a configuration builder over the in-memory
// store, and the recording facade with a log of frames and error reports in
// the order they arrived, so that tests can wait for them with deadlines.

#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/deadline.h"
#include "support/recording_facade.h"

namespace demo_test {

using namespace std::chrono_literals;
using qbx::test::kDeadline;
using qbx::test::kQuietPeriod;

// ---- configuration ----------------------------------------------------------
using Values = std::initializer_list<std::pair<const char*, uint32_t>>;

// Starts every test from an empty store.
void ClearConfig();
// Creates the list key "<device>\<list>", with its "delay" when given (< 0: none).
void SetList(const std::string& device, const std::string& list, long delay = -1);
// Creates "<device>\<list>\msg<index>" with these values.
void SetMessage(const std::string& device, const std::string& list, int index, Values values);
// A standard frame `id` with one data byte and a node delay.
void SetFrame(const std::string& device, const std::string& list, int index, uint32_t id,
              uint32_t delay = 0, uint32_t ext = 0);

// Nodes of a list, in order.
std::vector<const __can_request_list*> Nodes(const __can_request_list* head);

// ---- recorded events --------------------------------------------------------
// A frame (the fields of qbx::test::FrameSeen) or an error report (direction,
// year and data set), in arrival order.
struct Event : qbx::test::FrameSeen {
    bool error = false;
    uint8_t txErrorCountInHook = 0;     // the driver's counter while the hook ran
    bool marker = false;                // pushed by a test action, not by a hook
};

class EventLog {
public:
    void Push(const Event& event);
    // Waits until `done` holds for the events so far or the time runs out;
    // the result of `done` at the end.
    bool WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                   std::chrono::milliseconds timeout = kDeadline);
    bool WaitForCount(size_t count, bool errors, std::chrono::milliseconds timeout = kDeadline);
    // True when no event beyond the first `count` arrives within the period.
    bool StaysAt(size_t count, std::chrono::milliseconds period = kQuietPeriod);
    std::vector<Event> Snapshot();
    size_t Size();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

std::vector<Event> Frames(const std::vector<Event>& events);
std::vector<Event> Errors(const std::vector<Event>& events);

// The recording facade on a demo device: every frame and error report also
// goes into the ordered EventLog (with the driver's transmit error counter as
// the hook saw it); then the test's action (if any) runs, and its result is the
// hook's answer (else -14).
class RecordingDevice : public qbx::test::RecordingFacade {
public:
    using Action = std::function<long(RecordingDevice*, const Event&)>;

    explicit RecordingDevice(const std::string& name, std::shared_ptr<EventLog> log = nullptr,
                             Action action = nullptr);
    // Stops the device before this part's members go: hooks on other threads use them.
    ~RecordingDevice() override;

    long OnMessage(CCANRequest* request) override;
    long OnError(CErrRequest* request) override;

    CDemoDevice* Demo();
    EventLog& Log() { return *log_; }
    std::shared_ptr<EventLog> SharedLog() { return log_; }

private:
    long Record(const Event& event);

    std::shared_ptr<EventLog> log_;
    Action action_;
    CDemoDevice* demo_;
};

}  // namespace demo_test

#endif
