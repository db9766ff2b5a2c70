/*
 * Writes list configurations into the in-memory store and records, in arrival order, what a demo
 * device delivers to its hooks. The configuration helpers derive a key from the device and list
 * names and put values below it. On the recording side a hook turns its request into an Event,
 * Record pushes that into the log and then runs the test's action. Each push wakes the test
 * threads waiting on the log, which check their condition again under the mutex that guards the
 * event vector.
 */
#include "drivers/demo/demo_test_support.h"

#include <atomic>
#include <cstdio>

#include "platform/config_store.h"

namespace demo_test {
namespace {

const std::string kDevicesKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

std::string ListKey(const std::string& device, const std::string& list) {
    return kDevicesKey + device + "\\" + list;
}

// The assignment goes through the FrameSeen base, so the members that Event adds keep their
// defaults. `error` stays false, which is how Select tells a frame from a report.
Event FrameEvent(const CCANRequest& frame) {
    Event event;
    static_cast<qbx::test::FrameSeen&>(event) = qbx::test::SeeFrame(frame);
    return event;
}

Event ErrorEvent(const CErrRequest& report) {
    Event event;
    event.error = true;
    event.direction = report.direction;
    event.year = report.year;
    for (int i = 0; i < 8; ++i) event.data[i] = report.dataArea[i];
    return event;
}

std::vector<Event> Select(const std::vector<Event>& events, bool errors) {
    std::vector<Event> selected;
    for (const Event& event : events) {
        if (event.error == errors) selected.push_back(event);
    }
    return selected;
}

}  // namespace

// ---- configuration ----------------------------------------------------------

void ClearConfig() { qbx::config::InstallStore(qbx::config::Store()); }

// A negative delay leaves the "delay" value out altogether, which differs from a stored 0: the
// default -1 writes only the key.
void SetList(const std::string& device, const std::string& list, long delay) {
    qbx::config::CreateKey(ListKey(device, list));
    if (delay >= 0) qbx::config::SetDword(ListKey(device, list), "delay", static_cast<uint32_t>(delay));
}

void SetMessage(const std::string& device, const std::string& list, int index, Values values) {
    const std::string key = ListKey(device, list) + "\\msg" + std::to_string(index);
    qbx::config::CreateKey(key);
    for (const auto& [name, value] : values) qbx::config::SetDword(key, name, value);
}

// The data byte is the low byte of the identifier: 0x700 gives data0 = 0x00, 0x013 gives 0x13.
void SetFrame(const std::string& device, const std::string& list, int index, uint32_t id,
              uint32_t delay, uint32_t ext) {
    SetMessage(device, list, index,
               {{"id", id}, {"len", 1}, {"data0", id & 0xFF}, {"delay", delay}, {"ext", ext}});
}

// The result borrows the nodes, so it must not outlive the list; a null head gives an empty
// vector.
std::vector<const __can_request_list*> Nodes(const __can_request_list* head) {
    std::vector<const __can_request_list*> nodes;
    for (; head; head = head->next) nodes.push_back(head);
    return nodes;
}

// ---- recorded events --------------------------------------------------------

void EventLog::Push(const Event& event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }
    // Notifies after the lock is released, so a woken waiter can take the mutex at once. Waiters
    // may hold different conditions, hence notify_all.
    changed_.notify_all();
}

// `done` runs with the mutex held, so it must look only at the vector it is given: calling Size or
// Snapshot from it would lock the same non-recursive mutex again.
bool EventLog::WaitUntil(const std::function<bool(const std::vector<Event>&)>& done,
                         std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

// Counts from the start of the log, not from the call: to wait for 50 more frames, pass the number
// already logged plus 50.
bool EventLog::WaitForCount(size_t count, bool errors, std::chrono::milliseconds timeout) {
    return WaitUntil([&](const std::vector<Event>& events) {
        size_t n = 0;
        for (const Event& event : events) n += event.error == errors ? 1 : 0;
        return n >= count;
    }, timeout);
}

// An inverted wait: a false result comes as soon as event count + 1 arrives, while a true one
// costs the whole period.
bool EventLog::StaysAt(size_t count, std::chrono::milliseconds period) {
    return !WaitUntil([&](const std::vector<Event>& events) { return events.size() > count; }, period);
}

std::vector<Event> EventLog::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

size_t EventLog::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
}

std::vector<Event> Frames(const std::vector<Event>& events) { return Select(events, false); }
std::vector<Event> Errors(const std::vector<Event>& events) { return Select(events, true); }

// Without a log from the caller the device makes its own; a shared one lets the test read events
// after the device is gone. `demo_` is null when the driver is not a CDemoDevice.
RecordingDevice::RecordingDevice(const std::string& name, std::shared_ptr<EventLog> log,
                                 Action action)
    : RecordingFacade(name.c_str()),
      log_(log ? std::move(log) : std::make_shared<EventLog>()),
      action_(std::move(action)),
      demo_(dynamic_cast<CDemoDevice*>(driver)) {}

RecordingDevice::~RecordingDevice() { StopDevice(); }

CDemoDevice* RecordingDevice::Demo() { return demo_; }

long RecordingDevice::OnMessage(CCANRequest* request) {
    Event event = FrameEvent(*request);
    if (demo_) event.txErrorCountInHook = qbx::test::ReadShared(demo_->txErrorCount);
    RecordingFacade::OnMessage(request);   // declines: the answer is the action's
    return Record(event);
}

long RecordingDevice::OnError(CErrRequest* request) {
    RecordingFacade::OnError(request);
    return Record(ErrorEvent(*request));
}

long RecordingDevice::Record(const Event& event) {
    // The action may destroy this object: it runs from copies.
    std::shared_ptr<EventLog> log = log_;
    Action action = action_;
    // Pushed before the action runs, so a waiting test can see the event while its action is still
    // under way.
    log->Push(event);
    return action ? action(this, event) : -14;
}

}  // namespace demo_test
