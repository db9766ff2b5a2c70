// The two simulator threads of the demo device: their run state, their loops
// and how they are stopped.
//
// A stop request sets the run's flag and signals its event, so that every
// pause of the thread ends at once; the thread checks the flag after every
// pause and right before every dispatch, and marks its run ended when it
// leaves its loop. BusOn waits for that mark (not for the thread) and leaves
// the handle to be joined once ended; the destructor joins every thread but
// its own (a hook that destroys the device), which it detaches. Everything
// the loop needs lives in the run state, which the thread holds a reference
// to, and a LifeGuard around each dispatch tells the thread that a hook
// destroyed the device.
#include "drivers/demo/demo_internal.h"

#include <new>
#include <utility>

#include "core/life_guard.h"
#include "platform/platform.h"

namespace qbx::demo {
namespace {

// What a simulator thread receives: the device it plays on and its own
// reference to the run state. The thread deletes it when it ends.
struct ThreadStart {
    CDemoDevice* device;
    RunPtr run;
    bool cyclic;
};

thread_local ThreadStart* currentStart = nullptr;

void WaitForOpen(const QBXDemoRun& run) {
    std::unique_lock<std::mutex> held(run.changeLock);
    run.changed.wait(held, [&] { return run.open.load(std::memory_order_acquire); });
}

long SimulatorThreadEntry(void* argument) {
    ThreadStart* start = static_cast<ThreadStart*>(argument);
    WaitForOpen(*start->run);
    currentStart = start;
    // Past this call the device may be gone: only `start` is touched.
    if (start->cyclic) {
        start->device->SimulatorThreadCyclic();
    } else {
        start->device->SimulatorThreadOnce();
    }
    currentStart = nullptr;
    MarkEnded(*start->run, QBXDemoRun::kEnded);
    delete start;
    return 0;
}

}  // namespace

RunPtr NewRun(__can_request_list* list, uint32_t pauseMs) {
    RunPtr run;
    try {
        run = std::make_shared<QBXDemoRun>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    run->stopEvent = os::MakeEvent();
    if (run->stopEvent == os::kNoHandle) return nullptr;
    run->list = list;
    run->pauseMs = pauseMs;
    return run;
}

bool Stopped(const QBXDemoRun& run) { return run.stop.load(std::memory_order_acquire); }

void Open(QBXDemoRun& run) {
    {
        std::lock_guard<std::mutex> guard(run.changeLock);
        run.open.store(true, std::memory_order_release);
    }
    run.changed.notify_all();
}

void RequestStop(QBXDemoRun* run) {
    if (!run) return;
    run->stop.store(true, std::memory_order_release);
    os::SetEvent(run->stopEvent);
    Open(*run);
}

void MarkEnded(QBXDemoRun& run, int bit) {
    {
        std::lock_guard<std::mutex> guard(run.changeLock);
        run.ended.fetch_or(bit, std::memory_order_acq_rel);
    }
    run.changed.notify_all();
}

void WaitForEnd(const QBXDemoRun& run) {
    std::unique_lock<std::mutex> held(run.changeLock);
    run.changed.wait(held, [&] { return run.ended.load(std::memory_order_acquire) != 0; });
}

void EndThread(QBXHandle thread) {
    if (thread == QBX_NO_HANDLE) return;
    if (!os::IsCurrentThread(thread)) os::JoinThread(thread);
    os::CloseHandle(thread);
}

std::vector<QBXHandle> TakeEndedThreads(QBXDemoThreads& threads) {
    std::vector<QBXHandle> ended;
    auto& retired = threads.retired;
    for (auto it = retired.begin(); it != retired.end();) {
        if ((it->run->ended.load(std::memory_order_acquire) & QBXDemoRun::kEnded) != 0) {
            ended.push_back(it->thread);
            it = retired.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

bool Pause(QBXDemoRun& run, uint32_t ms) {
    if (Stopped(run)) return true;
    if (ms != 0) os::SleepUnlessStopped(run.stopEvent, ms);
    return Stopped(run);
}

QBXDemoRun* CurrentRun(bool cyclic) {
    return currentStart && currentStart->cyclic == cyclic ? currentStart->run.get() : nullptr;
}

QBXHandle StartSimulatorThread(CDemoDevice* device, const RunPtr& run, bool cyclic) {
    if (!run) return QBX_NO_HANDLE;
    ThreadStart* start = new (std::nothrow) ThreadStart{device, run, cyclic};
    if (!start) return QBX_NO_HANDLE;
    QBXHandle thread = os::StartThread(&SimulatorThreadEntry, start);
    if (thread == os::kNoHandle) delete start;
    return thread;
}

uint8_t DecrementIfPositive(uint8_t& field) {
    std::atomic_ref<uint8_t> shared(field);
    uint8_t value = shared.load();
    while (value > 0 && !shared.compare_exchange_weak(value, static_cast<uint8_t>(value - 1))) {
    }
    return value;
}

int Random::Draw() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFFu);
}

}  // namespace qbx::demo

QBXDemoRun::~QBXDemoRun() {
    if (stopEvent != QBX_NO_HANDLE) qbx::os::CloseHandle(stopEvent);
}

using qbx::demo::Pause;
using qbx::demo::Stopped;

bool CDemoDevice::BusIsOff() {
    return qbx::demo::Shared(status.busUnavailable).load() != 0;
}

bool CDemoDevice::Deliver(QBXDemoRun& run, CRequest* request) {
    if (Stopped(run)) {
        delete request;
        return false;
    }
    qbx::LifeGuard guard(static_cast<CZelmorCANDevice*>(this));
    DispatchRequest(request);
    return !guard.Gone() && !Stopped(run);
}

bool CDemoDevice::DeliverCopy(QBXDemoRun& run, const __can_request_list* node, bool applyFilter) {
    CCANRequest* copy = new (std::nothrow) CCANRequest(*node->request);
    if (!copy) return !Stopped(run);          // no memory: this frame is skipped
    GetTimeStamp(copy, -1);
    if (applyFilter && FilteredOut(copy)) {
        delete copy;
        return !Stopped(run);
    }
    return Deliver(run, copy);
}

// A thread's own run; a direct call from another thread plays with a run of
// its own that nobody stops.
// On a simulator thread only the run is read: Setup may be writing the
// device's lists and delays meanwhile.
static QBXDemoRun* RunOfThisThread(bool cyclic, qbx::demo::RunPtr* local,
                                   __can_request_list* const& list, const uint32_t& pauseMs) {
    if (QBXDemoRun* run = qbx::demo::CurrentRun(cyclic)) return run;
    *local = qbx::demo::NewRun(list, pauseMs);
    return local->get();
}

long CDemoDevice::SimulatorThreadOnce() {
    qbx::demo::RunPtr local;
    QBXDemoRun* run = RunOfThisThread(false, &local, onceList, onceDelay);
    if (!run || Pause(*run, run->pauseMs)) return 0;
    const __can_request_list* node = run->list;
    while (node) {
        if (BusIsOff()) {
            // Deliver nothing and stay at this node until the bus is on again.
            if (Pause(*run, qbx::demo::kBusOffPollMs)) return 0;
            continue;
        }
        if (node->request && !DeliverCopy(*run, node, false)) return 0;
        if (node->delay != 0 && Pause(*run, node->delay)) return 0;
        node = node->next;
    }
    return 0;
}

bool CDemoDevice::PlayCyclicList(QBXDemoRun& run) {
    for (const __can_request_list* node = run.list; node; node = node->next) {
        if (node->request && !DeliverCopy(run, node, true)) return false;
        if (node->delay != 0 && Pause(run, node->delay)) return false;
        qbx::demo::DecrementIfPositive(txErrorCount);
    }
    return true;
}

long CDemoDevice::SimulatorThreadCyclic() {
    qbx::demo::RunPtr local;
    QBXDemoRun* run = RunOfThisThread(true, &local, cyclicList, 0);
    if (!run) return 0;
    for (;;) {
        // The bus state is read once: a cycle that has begun runs to its end.
        const bool busOn = !BusIsOff();
        if (busOn && !(PlayCyclicList(*run) && SimulateErrors(*run))) return 0;
        // The device is alive here (no hook destroyed it), and the application
        // may have changed the period since Setup.
        uint32_t pause = qbx::demo::Shared(cyclePeriod).load();
        if (!busOn && pause < qbx::demo::kMinIdlePauseMs) pause = qbx::demo::kMinIdlePauseMs;
        if (Pause(*run, pause)) return 0;
    }
}

// Stops every thread and waits for BusOn calls in progress, which give up
// waiting for their old runs; then joins every thread but the calling one,
// which is detached (a hook destroying the device).
void CDemoDevice::StopAllThreads() {
    if (!threads) return;
    std::vector<QBXHandle> handles;
    {
        std::unique_lock<std::mutex> held(threads->lock);
        threads->closing = true;
        for (const auto& entry : threads->retired) qbx::demo::MarkEnded(*entry.run, QBXDemoRun::kAbandoned);
        for (QBXDemoRun* run : {threads->once.get(), threads->cyclic.get()}) {
            qbx::demo::RequestStop(run);
            if (run) qbx::demo::MarkEnded(*run, QBXDemoRun::kAbandoned);
        }
        threads->idle.wait(held, [this] { return threads->callsInside == 0; });
        for (const auto& entry : threads->retired) handles.push_back(entry.thread);
        threads->retired.clear();
        handles.push_back(std::exchange(onceThread, QBX_NO_HANDLE));
        handles.push_back(std::exchange(cyclicThread, QBX_NO_HANDLE));
        threads->once.reset();
        threads->cyclic.reset();
    }
    for (QBXHandle handle : handles) qbx::demo::EndThread(handle);
}
