#ifndef QBX_DRIVERS_DEMO_DEMO_INTERNAL_H
#define QBX_DRIVERS_DEMO_DEMO_INTERNAL_H

// Internals of the simulated device shared by its source files: the
// configuration schema, the per-thread run state and the thread bookkeeping.

#include <qbxl2/demo_device.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qbx::demo {

// ---- configuration schema ---------------------------------------------------
// Key of one list below HKEY_LOCAL_MACHINE: device name, then "once" or "cyclic".
constexpr char kListKeyFormat[] = "SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\%s\\%s";
constexpr char kOnceListName[] = "once";
constexpr char kCyclicListName[] = "cyclic";
constexpr char kMessageKeyFormat[] = "msg%i";
constexpr char kDataValueFormat[] = "data%i";
constexpr char kValueDelay[] = "delay";
constexpr char kValueId[] = "id";
constexpr char kValueLen[] = "len";
constexpr char kValueRtr[] = "rtr";
constexpr char kValueExt[] = "ext";
constexpr int kMaxListNodes = 32;
// The data area of a request holds 256 bytes: a larger "len" is clamped to it.
constexpr uint32_t kMaxFrameLength = 256;
constexpr int kClearedDataBytes = 8;
constexpr uint32_t kDefaultDelayMs = 1000;

// ---- simulation constants ---------------------------------------------------
constexpr int8_t kErrorLimit = 96;
constexpr int kErrorDrawThreshold = 1000;    // a draw below this starts an error event
constexpr uint8_t kTxErrorStep = 8;
// How often the once thread looks at the bus while it is off, and the shortest
// pause of the cyclic thread while the bus is off (a cycle period of 0 would
// otherwise spin).
constexpr uint32_t kBusOffPollMs = 10;
constexpr uint32_t kMinIdlePauseMs = 1;

// Uniform draws from 0 to 32767; every generator starts from the same state
// (the device does not seed it).
class Random {
public:
    int Draw();

private:
    uint32_t state_ = 1;
};

// Fields that the application's thread and the simulator threads share are
// plain members of the public layout; they are always accessed through these.
template <typename T>
std::atomic_ref<T> Shared(T& field) {
    return std::atomic_ref<T>(field);
}
// Lowers a shared counter by 1 unless it is 0; the value before.
uint8_t DecrementIfPositive(uint8_t& field);

// ---- lists ------------------------------------------------------------------
// Destroys every node and its template request.
void ReleaseRequestList(__can_request_list* head);

}  // namespace qbx::demo

// What one simulator thread needs besides the device. The thread holds a
// reference, so the state outlives a device that a hook destroyed.
struct QBXDemoRun {
    ~QBXDemoRun();
    std::atomic<bool> stop{false};
    // The thread waits for this before it plays: the starter opens it after
    // its last access to the device, so a hook on the new thread that
    // destroys the device cannot overlap the starting call. A stop opens it too.
    std::atomic<bool> open{false};
    // Set by the thread once it has left its loop (kEnded: it dispatches
    // nothing more), or by the device's destructor for a run whose end nobody
    // may wait for any longer (kAbandoned).
    static constexpr int kEnded = 1;
    static constexpr int kAbandoned = 2;
    std::atomic<int> ended{0};
    // Wakes the waits for `open` and `ended`, which change under the lock.
    // (Not std::atomic::wait: the C++ runtime of mingw-w64 can lose its
    // wake-ups, and the waits then never end.)
    mutable std::mutex changeLock;
    mutable std::condition_variable changed;
    QBXHandle stopEvent = QBX_NO_HANDLE;     // cuts every pause short
    __can_request_list* list = nullptr;      // the list this run plays
    uint32_t pauseMs = 0;                    // once: delay before the first frame (cyclic: unused)
    qbx::demo::Random random;                // error draws (cyclic run)
};

namespace qbx::demo {

using RunPtr = std::shared_ptr<QBXDemoRun>;

// A new run state with its stop event, or null when out of resources.
RunPtr NewRun(__can_request_list* list, uint32_t pauseMs);
bool Stopped(const QBXDemoRun& run);
// Lets the thread of `run` begin (see QBXDemoRun::open).
void Open(QBXDemoRun& run);
// Tells the thread of `run` to end; every pause of it ends at once.
void RequestStop(QBXDemoRun* run);
// Marks `run` as ended or abandoned (a QBXDemoRun::ended bit) and wakes its waiters.
void MarkEnded(QBXDemoRun& run, int bit);
// Waits until the thread of `run` has left its loop or the run is abandoned.
void WaitForEnd(const QBXDemoRun& run);
// Waits `ms` unless stopped first; true when the run is stopped.
bool Pause(QBXDemoRun& run, uint32_t ms);
// The run of the calling simulator thread of that kind, or null on any other thread.
QBXDemoRun* CurrentRun(bool cyclic);
// Starts a thread that plays `run` on `device` (cyclic or once loop); the
// thread keeps its own reference to `run`. No handle on failure.
QBXHandle StartSimulatorThread(CDemoDevice* device, const RunPtr& run, bool cyclic);

}  // namespace qbx::demo

// Thread bookkeeping of one device. BusOn, Setup and the destructor may run
// at the same time on the application's thread and on hooks of either
// simulator thread: `lock` serialises their changes to the runs, the handles
// and the lists. Nobody joins or waits while holding it, so a hook that waits
// for the lock never blocks a thread that waits for that hook.
struct QBXDemoThreads {
    // A stopped once thread that is not joined yet, with its run.
    struct Retired {
        QBXHandle thread;
        qbx::demo::RunPtr run;
    };
    std::mutex lock;
    std::condition_variable idle;            // callsInside dropped to 0
    qbx::demo::RunPtr once;
    qbx::demo::RunPtr cyclic;
    std::vector<Retired> retired;
    int callsInside = 0;                     // BusOn calls waiting for an old once run
    bool closing = false;                    // the destructor has begun
    bool listsRead = false;
};

namespace qbx::demo {

// Joins (unless it is the calling thread, which is then detached) and closes.
void EndThread(QBXHandle thread);
// Takes out the retired threads whose runs have ended; the caller ends them
// with EndThread once it has let go of the lock.
std::vector<QBXHandle> TakeEndedThreads(QBXDemoThreads& threads);

}  // namespace qbx::demo

#endif
