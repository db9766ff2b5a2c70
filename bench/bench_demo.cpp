// Frames per second through the demo device: the echo path (Send with setup
// flag 0x2 to a counting OnMessage) and the cyclic thread with zero delays.
#include <benchmark/benchmark.h>

#include <qbxl2/can_device.h>
#include <qbxl2/demo_device.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/config_store.h"

namespace {

const std::string kDevicesKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Zelmortec\\Qobus\\Qobusfrw\\Devices\\";

// Counts frames; wakes a waiter every `batch` frames.
class CountingDevice : public CCANDevice {
public:
    explicit CountingDevice(const char* name) : CCANDevice(const_cast<char*>(name)) {}
    // Stops the device while the counter and mutex still exist; left to the base destructor, an
    // OnMessage call could arrive after they are gone.
    ~CountingDevice() override { StopDevice(); }

    long OnMessage(CCANRequest*) override {
        const uint64_t count = frames.fetch_add(1, std::memory_order_relaxed) + 1;
        if (count % kBatch == 0) {
            // The counter is atomic, but the lock is still needed: without it the notification
            // could fall between a waiter's check and its sleep, and be lost.
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_all();
        }
        return -14;
    }

    // Waits until `target` frames have arrived; false after ten seconds.
    bool WaitFor(uint64_t target) {
        // A target already reached returns at once. Otherwise wake-ups come at multiples of
        // kBatch, so a target of 2003 is normally noticed at 3000.
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return frames.load(std::memory_order_relaxed) >= target; });
    }

    static constexpr uint64_t kBatch = 1000;
    std::atomic<uint64_t> frames{0};
    std::mutex mutex;
    std::condition_variable changed;
};

// A cyclic list of `count` frames, no node delays and no cycle pause.
void InstallCyclicList(const char* device, int count) {
    // Starts from a fresh store, so a run with one message does not inherit the entries of a run
    // with 32.
    qbx::config::InstallStore(qbx::config::Store());
    const std::string list = kDevicesKey + device + "\\cyclic";
    qbx::config::SetDword(list, "delay", 0);
    for (int i = 0; i < count; ++i) {
        const std::string message = list + "\\msg" + std::to_string(i);
        qbx::config::SetDword(message, "id", 0x100 + i);
        qbx::config::SetDword(message, "len", 8);
    }
}

void BM_EchoPath(benchmark::State& state) {
    qbx::config::InstallStore(qbx::config::Store());
    CountingDevice device("demo0");
    device.Setup(QBX_SETUP_ECHO);
    device.BusOn(500, 0);
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        benchmark::DoNotOptimize(device.Send(0x123, 0, 0, 8, data));
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(device.frames.load()),
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EchoPath);

void BM_CyclicThread(benchmark::State& state) {
    InstallCyclicList("demo0", static_cast<int>(state.range(0)));
    CountingDevice device("demo0");
    device.Setup(0);
    device.BusOn(500, 0);
    uint64_t start = device.frames.load();
    // Waiting for a first batch keeps the start of the cyclic thread out of the measured time.
    if (!device.WaitFor(start + CountingDevice::kBatch)) {
        state.SkipWithError("no cyclic frames");
        return;
    }
    start = device.frames.load();
    uint64_t target = start;
    for (auto _ : state) {
        // Targets advance from the starting count, not from the current one: from 1003 they are
        // 2003, 3003 and so on, so frames that arrive early count towards the next iteration.
        target += CountingDevice::kBatch;
        if (!device.WaitFor(target)) {
            state.SkipWithError("cyclic frames stopped");
            break;
        }
    }
    // Read before BusOff, so frames delivered during shutdown are left out of the rate.
    const double delivered = static_cast<double>(device.frames.load() - start);
    device.BusOff();
    state.counters["frames/s"] = benchmark::Counter(delivered, benchmark::Counter::kIsRate);
}
// The benchmark thread mostly sleeps in WaitFor, so its own CPU time would make the rate far too
// high; real time is what the frames take.
BENCHMARK(BM_CyclicThread)->Arg(1)->Arg(8)->Arg(32)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
