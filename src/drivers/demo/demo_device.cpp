// The simulated device: construction, the driver operations and teardown.
// The message lists are read in demo_request_list.cpp, the simulator threads
// run in demo_threads.cpp, and demo_cycle.cpp filters cyclic frames and
// simulates bus errors.
#include "drivers/demo/demo_internal.h"

#include <cstdio>
#include <new>
#include <utility>
#include <vector>

#include "core/life_guard.h"
#include "core/send_steps.h"
#include "platform/platform.h"

using qbx::demo::Shared;

CDemoDevice::CDemoDevice(char* name, CCANDevice* parent) : CDemoDevice(name, nullptr, -1, parent) {}

CDemoDevice::CDemoDevice(char* name, char* text, int number, CCANDevice* parent)
    : CZelmorCANDevice(name, parent),
      onceDelay(qbx::demo::kDefaultDelayMs),
      cyclePeriod(qbx::demo::kDefaultDelayMs),
      errorLimit(qbx::demo::kErrorLimit),
      txErrorCount(0),
      busErrorQuota(0),
      extraText(),
      extraNumber(number),
      cyclicThread(QBX_NO_HANDLE),
      onceThread(QBX_NO_HANDLE),
      onceList(nullptr),
      cyclicList(nullptr),
      threads(new (std::nothrow) QBXDemoThreads) {
    if (text) std::snprintf(extraText, sizeof extraText, "%s", text);
}

CDemoDevice::~CDemoDevice() {
    StopAllThreads();
    // A hook on a simulator thread may be destroying this device: that thread
    // learns it through its guard and touches nothing of the device afterwards.
    qbx::LifeGuard::MarkGone(static_cast<CZelmorCANDevice*>(this));
    qbx::demo::ReleaseRequestList(onceList);
    qbx::demo::ReleaseRequestList(cyclicList);
    onceList = nullptr;
    cyclicList = nullptr;
    delete threads;
    threads = nullptr;
    Destroy();
}

long CDemoDevice::OnService(int) { return QBX_OK; }
long CDemoDevice::OnServiceStart() { return QBX_OK; }
long CDemoDevice::OnDeviceStop(int) { return QBX_OK; }
long CDemoDevice::Reset() { return QBX_OK; }
long CDemoDevice::TermOn() { return QBX_E_NOT_IMPLEMENTED; }
long CDemoDevice::TermOff() { return QBX_E_NOT_IMPLEMENTED; }
unsigned short CDemoDevice::GetBitRateMacro(unsigned short) { return 0; }
unsigned short CDemoDevice::GetBitRate(unsigned short) { return 0; }
long CDemoDevice::OnStatus(CStatusRequest*) { return QBX_DECLINED; }
long CDemoDevice::OnControl(CCtrlRequest*) { return QBX_DECLINED; }
long CDemoDevice::OnAutoBaud(CAutoBaudRequest*) { return QBX_DECLINED; }
long CDemoDevice::UpdateFilterRules(unsigned long) { return QBX_OK; }

long CDemoDevice::SetDeviceBErrQuota(unsigned char quota) {
    Shared(busErrorQuota).store(quota);
    return QBX_OK;
}

// A second Setup while the cyclic thread runs is refused and changes nothing.
// After a failed thread start a new Setup keeps the lists already read (a once
// thread may be playing them) and only tries the thread again.
long CDemoDevice::Setup(unsigned long flags) {
    if (!threads) return QBX_E_NULL_POINTER;
    qbx::demo::RunPtr run;
    {
        std::lock_guard<std::mutex> held(threads->lock);
        if (threads->closing) return QBX_E_NOT_OPEN;
        if (cyclicThread != QBX_NO_HANDLE) return QBX_E_ALREADY_OPEN;
        if (!threads->listsRead) {
            using namespace qbx::demo;
            onceList = CreateRequestList(kListKeyFormat, const_cast<char*>(kOnceListName));
            cyclicList = CreateRequestList(kListKeyFormat, const_cast<char*>(kCyclicListName));
            threads->listsRead = true;
        }
        run = qbx::demo::NewRun(cyclicList, 0);
        QBXHandle thread = qbx::demo::StartSimulatorThread(this, run, true);
        if (thread == QBX_NO_HANDLE) return QBX_E_NULL_POINTER;
        threads->cyclic = run;
        cyclicThread = thread;
        Shared(setupFlags).store(static_cast<uint32_t>(flags));
    }
    qbx::demo::Open(*run);   // nothing of the device is touched after this
    return QBX_OK;
}

namespace {

// What BusOn does under the lock: the current once run is told to stop and
// retired, retired threads that have ended are handed out for joining, and a
// new run is started (not opened yet). `old` is the run to wait for, unless
// it is the calling thread's own.
struct OnceRestart {
    qbx::demo::RunPtr old;
    bool oldIsCaller = false;
    qbx::demo::RunPtr next;
    std::vector<QBXHandle> ended;
};

OnceRestart RestartOnceRun(CDemoDevice* device, QBXDemoThreads& threads) {
    OnceRestart restart;
    restart.old = std::move(threads.once);
    qbx::demo::RequestStop(restart.old.get());
    const QBXHandle oldThread = std::exchange(device->onceThread, QBX_NO_HANDLE);
    if (oldThread != QBX_NO_HANDLE) {
        restart.oldIsCaller = qbx::os::IsCurrentThread(oldThread);
        threads.retired.push_back({oldThread, restart.old});
    } else {
        restart.old.reset();             // no thread: nothing to wait for
    }
    restart.ended = qbx::demo::TakeEndedThreads(threads);
    restart.next = qbx::demo::NewRun(device->onceList, device->onceDelay);
    const QBXHandle thread = qbx::demo::StartSimulatorThread(device, restart.next, false);
    if (thread != QBX_NO_HANDLE) {
        threads.once = restart.next;
        device->onceThread = thread;
    }
    return restart;
}

}  // namespace

// The previous once run is stopped and waited for before the bus goes on, so
// none of its frames arrives after this returns (a hook on that very thread
// cannot wait for itself: its run stops once the hook returns); a new run
// starts at the first node. Success also when the thread cannot be started.
// While the device is being destroyed this changes nothing.
long CDemoDevice::BusOn(unsigned short, unsigned char) {
    if (!threads) {
        Shared(status.busUnavailable).store(0);
        return QBX_OK;
    }
    OnceRestart restart;
    {
        std::lock_guard<std::mutex> held(threads->lock);
        if (threads->closing) return QBX_OK;
        restart = RestartOnceRun(this, *threads);
        ++threads->callsInside;
    }
    for (QBXHandle handle : restart.ended) qbx::demo::EndThread(handle);
    if (restart.old && !restart.oldIsCaller) qbx::demo::WaitForEnd(*restart.old);
    {
        // The cyclic thread may deliver from here on; once the count drops, a
        // destructor may go ahead: this is the last access to the device.
        std::lock_guard<std::mutex> held(threads->lock);
        Shared(status.busUnavailable).store(0);
        if (--threads->callsInside == 0) threads->idle.notify_all();
    }
    if (restart.next) qbx::demo::Open(*restart.next);
    return QBX_OK;
}

long CDemoDevice::BusOff() {
    Shared(status.busUnavailable).store(1);
    return QBX_OK;
}

// Without echo the frame goes nowhere. With it the frame comes back as a
// transmitted request; the dispatcher destroys it when no hook keeps it (and
// then answers 0), so the request is never destroyed here after dispatch.
long CDemoDevice::Send(CCANRequest* request) {
    const long checked = qbx::CheckSendRequest(*this, request);
    if (checked != QBX_OK) return checked;   // the request stays the caller's
    if ((Shared(setupFlags).load() & QBX_SETUP_ECHO) == 0) {
        delete request;
        return QBX_OK;
    }
    const long result = qbx::EchoAsSent(*this, request);
    return result == QBX_DECLINED ? long{QBX_OK} : result;
}
