// Frames through vcan0 into CCANDevice("mpcan_vcan0") (the Vcan rows) and
// into the CAN interface itself, CCANDevice("socketcan_vcan0") (the Native
// rows, beside `candump -L` as a log writer would run it), inside the test VM
// (make test-socketcan runs it there), beside candump on the same traffic in
// the same run:
//   VcanStreamAt1Mbit  cangen at the pace of 8-byte frames on a 1 Mbit/s bus
//                      (one per 111 us); CPU per frame of the library and of
//                      candump, and their ratio
//   VcanBurst          cangen as fast as it can; frames per second the library
//                      takes and candump takes (its lines counted through a
//                      pipe), each from the start to its last frame
//   VcanLatency        a frame sent on vcan0 until OnMessage has it
//   VcanLatencyRawSocket  the same until a thread of the benchmark, blocked in
//                      poll on a raw socket of its own, has it: the floor of
//                      any reader that sleeps until the socket has data
//   Native...          the first three for the CAN interface itself
// Elsewhere the benchmarks skip (no CAN sockets).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/can_socket.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kInterface = "vcan0";
constexpr int kStreamFrames = 20000;
constexpr int kBurstFrames = 20000;
constexpr const char* kGapAt1Mbit = "0.111";   // ms: an 8-byte frame of 111 bits at 1 Mbit/s

// Counts the frames it receives; the requests are declined (destroyed).
class CountingDevice : public CCANDevice {
public:
    explicit CountingDevice(const char* name) : CCANDevice(const_cast<char*>(name)) {}
    long OnMessage(CCANRequest*) override {
        const uint64_t n = frames.fetch_add(1) + 1;
        lastNs.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        if (n >= target.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            arrived.notify_all();
        }
        return QBX_DECLINED;
    }
    bool WaitFor(uint64_t count, std::chrono::milliseconds timeout) {
        target.store(count);
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return frames.load() >= count; });
    }

    std::atomic<uint64_t> frames{0};
    std::atomic<int64_t> lastNs{0};   // when the last frame arrived
    std::atomic<uint64_t> target{~0ull};
    std::mutex mutex;
    std::condition_variable arrived;
};

double CpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ProcessCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return CpuSeconds(u);
}

// A can-utils program with its output discarded (or into `outFd`).
pid_t Spawn(const std::vector<std::string>& command, int outFd = -1) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = open("/dev/null", O_WRONLY);
    dup2(outFd >= 0 ? outFd : null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Waits for the child (killing it at the deadline); its CPU seconds. The
// wait blocks (a watchdog thread does the killing), so waiting costs this
// process no CPU that would count as the library's.
double Reap(pid_t pid, Clock::time_point deadline, bool* exited = nullptr) {
    std::mutex mutex;
    std::condition_variable done;
    bool reaped = false;
    bool killed = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_until(lock, deadline, [&] { return reaped; })) {
            killed = true;
            kill(pid, SIGKILL);
        }
    });
    int status = 0;
    rusage u{};
    wait4(pid, &status, 0, &u);
    {
        std::lock_guard<std::mutex> lock(mutex);
        reaped = true;
    }
    done.notify_all();
    watchdog.join();
    if (exited) *exited = !killed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return CpuSeconds(u);
}

bool Available(benchmark::State& state) {
    qbx::os::CanInterfaceInfo info;
    if (qbx::os::CanSocketsAvailable() && qbx::os::FindCanInterface(kInterface, &info) && info.up) return true;
    state.SkipWithError("no CAN sockets or no vcan0 here (the benchmark runs in the test VM)");
    return false;
}

bool StartDevice(CountingDevice& device) {
    return device.Setup(0) == QBX_OK && device.BusOn(1000, 0) == QBX_OK;
}

// The device under test and how candump runs beside it.
struct Subject {
    const char* device;
    bool candumpLog;   // candump -L (the log form) instead of its screen form
};
constexpr Subject kBoard{"mpcan_vcan0", false};
constexpr Subject kNative{"socketcan_vcan0", true};

std::vector<std::string> Candump(const Subject& subject) {
    if (subject.candumpLog) return {"candump", "-L", kInterface};
    return {"candump", kInterface};
}

void StreamAt1Mbit(benchmark::State& state, const Subject& subject) {
    if (!Available(state)) return;
    for (auto _ : state) {
        CountingDevice device(subject.device);
        if (!StartDevice(device)) {
            state.SkipWithError("the device did not start");
            return;
        }
        const pid_t dump = Spawn(Candump(subject));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // candump binds
        const double cpuBefore = ProcessCpu();
        const auto start = Clock::now();
        const pid_t gen = Spawn({"cangen", kInterface, "-g", kGapAt1Mbit, "-n", std::to_string(kStreamFrames),
                                 "-I", "123", "-L", "8", "-D", "i"});
        Reap(gen, Clock::now() + std::chrono::seconds(60));
        const bool all = device.WaitFor(kStreamFrames, std::chrono::seconds(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double libraryCpu = ProcessCpu() - cpuBefore;
        kill(dump, SIGINT);
        const double candumpCpu = Reap(dump, Clock::now() + std::chrono::seconds(5));
        const double frames = double(device.frames.load());
        state.counters["frames"] = frames;
        state.counters["lost"] = all ? 0 : kStreamFrames - frames;
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["library_cpu_us_per_frame"] = libraryCpu * 1e6 / frames;
        state.counters["candump_cpu_us_per_frame"] = candumpCpu * 1e6 / kStreamFrames;
        state.counters["cpu_ratio_library_to_candump"] = candumpCpu > 0 ? libraryCpu / candumpCpu : 0;
    }
}

// Counts the lines candump writes and when the last one came.
struct LineCounter {
    explicit LineCounter(int fd) : fd_(fd), thread_([this] { Count(); }) {}
    ~LineCounter() { thread_.join(); }
    void Count() {
        char buffer[4096];
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t i = 0; i < n; ++i) lines += buffer[i] == '\n';
            last = Clock::now();
        }
    }
    int fd_;
    uint64_t lines = 0;
    Clock::time_point last{};
    std::thread thread_;
};

void Burst(benchmark::State& state, const Subject& subject) {
    if (!Available(state)) return;
    for (auto _ : state) {
        CountingDevice device(subject.device);
        if (!StartDevice(device)) {
            state.SkipWithError("the device did not start");
            return;
        }
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return;
        const pid_t dump = Spawn(Candump(subject), pipeFds[1]);
        close(pipeFds[1]);
        double candumpSeconds = 0;
        uint64_t candumpFrames = 0;
        {
            LineCounter counter(pipeFds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto start = Clock::now();
            const pid_t gen = Spawn({"cangen", kInterface, "-g", "0", "-n", std::to_string(kBurstFrames),
                                     "-I", "123", "-L", "8", "-D", "i"});
            Reap(gen, Clock::now() + std::chrono::seconds(60));
            // Both have what they will get once nothing came for a while.
            uint64_t seen = ~0ull;
            while (device.frames.load() != seen) {
                seen = device.frames.load();
                device.WaitFor(seen + 1, std::chrono::milliseconds(500));
            }
            const Clock::time_point libraryLast{Clock::duration(device.lastNs.load())};
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(dump, SIGINT);
            Reap(dump, Clock::now() + std::chrono::seconds(5));
            close(pipeFds[0]);
            candumpFrames = counter.lines;
            candumpSeconds = std::chrono::duration<double>(counter.last - start).count();
            state.counters["library_frames_per_s"] =
                double(device.frames.load()) / std::chrono::duration<double>(libraryLast - start).count();
        }
        state.counters["library_frames"] = double(device.frames.load());
        state.counters["candump_frames"] = double(candumpFrames);
        state.counters["candump_frames_per_s"] = candumpSeconds > 0 ? candumpFrames / candumpSeconds : 0;
    }
}

// One frame from a raw socket until OnMessage has it, per iteration.
void Latency(benchmark::State& state, const Subject& subject) {
    if (!Available(state)) return;
    CountingDevice device(subject.device);
    if (!StartDevice(device)) {
        state.SkipWithError("the device did not start");
        return;
    }
    const QBXHandle peer = qbx::os::OpenCanSocket(kInterface, nullptr);
    qbx::CanFrame frame;
    frame.id = 0x321;
    frame.dlc = 8;
    for (auto _ : state) {
        const uint64_t next = device.frames.load() + 1;
        qbx::os::CanSocketSend(peer, frame);
        if (!device.WaitFor(next, std::chrono::seconds(5))) {
            state.SkipWithError("a frame did not arrive");
            break;
        }
    }
    qbx::os::CloseHandle(peer);
}

void VcanStreamAt1Mbit(benchmark::State& state) { StreamAt1Mbit(state, kBoard); }
void VcanBurst(benchmark::State& state) { Burst(state, kBoard); }
void VcanLatency(benchmark::State& state) { Latency(state, kBoard); }
void NativeStreamAt1Mbit(benchmark::State& state) { StreamAt1Mbit(state, kNative); }
void NativeBurst(benchmark::State& state) { Burst(state, kNative); }
void NativeLatency(benchmark::State& state) { Latency(state, kNative); }

void VcanLatencyRawSocket(benchmark::State& state) {
    if (!Available(state)) return;
    const QBXHandle peer = qbx::os::OpenCanSocket(kInterface, nullptr);
    const QBXHandle reader = qbx::os::OpenCanSocket(kInterface, nullptr);
    std::mutex mutex;
    std::condition_variable arrived;
    uint64_t received = 0;
    std::atomic<bool> stop{false};
    const QBXHandle wake = qbx::os::MakeEvent();
    qbx::os::AttachReadiness(wake, reader);
    std::thread thread([&] {
        qbx::CanFrame frames[64];
        while (!stop.load()) {
            if (qbx::os::WaitOne(wake, 50) != 0) continue;
            const int n = qbx::os::CanSocketReceive(reader, frames, 64, nullptr);
            if (n <= 0) continue;
            std::lock_guard<std::mutex> lock(mutex);
            received += uint64_t(n);
            arrived.notify_all();
        }
    });
    qbx::CanFrame frame;
    frame.id = 0x321;
    frame.dlc = 8;
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        const uint64_t next = received + 1;
        lock.unlock();
        qbx::os::CanSocketSend(peer, frame);
        lock.lock();
        if (!arrived.wait_for(lock, std::chrono::seconds(5), [&] { return received >= next; })) {
            state.SkipWithError("a frame did not arrive");
            break;
        }
    }
    stop.store(true);
    thread.join();
    qbx::os::CloseHandle(wake);
    qbx::os::CloseHandle(reader);
    qbx::os::CloseHandle(peer);
}

}  // namespace

BENCHMARK(VcanStreamAt1Mbit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VcanBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VcanLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(VcanLatencyRawSocket)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(NativeStreamAt1Mbit)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NativeBurst)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NativeLatency)->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
