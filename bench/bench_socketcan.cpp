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
//   ...Budget1ms       the stream and the burst with a latency budget of 1 ms
// Each stream and burst row also gives the service thread's own CPU per frame
// and its wakes (voluntary context switches) per frame, and the latency from
// the frame's time stamp (the socket's, as the request carries it) to
// OnMessage as p50/p99/p99.9.
// The Native stream and burst rows also run python-can's socketcan interface
// on the same frames (bench/socketcan_python.py as a child, where python3
// with python-can is present): bus.recv() in a loop beside the rows without
// a budget, a can.Notifier with a listener beside the ...Budget1ms rows; its
// python_* figures are its process CPU per frame, the latency from the
// frame's socket time stamp to its receive and the frames it lost.
// Elsewhere the benchmarks skip (no CAN sockets).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <qbxl2/can_device.h>
#include <qbxl2/records.h>
#include <qbxl2/result_codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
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

constexpr int64_t kUsPerDay = 86400LL * 1000000;

// Counts the frames it receives; the requests are declined (destroyed).
// Notes the service thread (the one calling OnMessage) and, for the first
// frames, how late each came after its time stamp.
class CountingDevice : public CCANDevice {
public:
    explicit CountingDevice(const char* name, unsigned long budgetUs = 0) : CCANDevice(const_cast<char*>(name)) {
        SetLatencyBudget(budgetUs);
        lateUs.resize(kMaxLatencySamples);
        // The offset from the steady clock to local time of day, taken once
        // (OnMessage then needs no time-zone work and one clock read).
        timespec real{};
        clock_gettime(CLOCK_REALTIME, &real);
        const int64_t steadyUs =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        const time_t seconds = real.tv_sec;
        tm local{};
        localtime_r(&seconds, &local);
        steadyToLocalUs = int64_t(real.tv_sec) * 1000000 + real.tv_nsec / 1000 + int64_t(local.tm_gmtoff) * 1000000 -
                          steadyUs;
    }
    // A clock read is a system call in the VM (its clock source has no vDSO
    // path), so only every kSampleEvery-th frame reads it: the benchmark's
    // own cost per frame stays out of the library's figure.
    long OnMessage(CCANRequest* request) override {
        const uint64_t n = frames.fetch_add(1) + 1;
        if (n == 1) {
            serviceThread = pthread_self();
            serviceTid = gettid();
            haveThread.store(true);
        }
        if (n % kSampleEvery == 0 || n == target.load()) {
            const Clock::time_point steady = Clock::now();
            lastNs.store(steady.time_since_epoch().count(), std::memory_order_relaxed);
            const size_t sample = size_t(n / kSampleEvery);
            if (n % kSampleEvery == 0 && sample < lateUs.size()) {
                const int64_t nowUs =
                    (std::chrono::duration_cast<std::chrono::microseconds>(steady.time_since_epoch()).count() +
                     steadyToLocalUs) % kUsPerDay;
                const int64_t stampUs =
                    ((int64_t(request->hour) * 60 + request->minute) * 60 + request->second) * 1000000 +
                    int64_t(request->millisecond) * 1000 + request->microsecond;
                // Signed within half a day around midnight; a stamp a little
                // ahead of this clock counts as on time.
                int64_t late = (nowUs - stampUs + 2 * kUsPerDay) % kUsPerDay;
                if (late > kUsPerDay / 2) late = 0;
                lateUs[sample] = int32_t(late);
                samples.store(sample + 1, std::memory_order_relaxed);
            }
        }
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
    static constexpr uint64_t kSampleEvery = 4;
    static constexpr uint64_t kMaxLatencySamples = 10000;
    std::vector<int32_t> lateUs;
    std::atomic<size_t> samples{0};
    int64_t steadyToLocalUs = 0;
    std::atomic<bool> haveThread{false};
    pthread_t serviceThread{};
    pid_t serviceTid = 0;
};

// The service thread's CPU seconds and voluntary context switches (its
// wakes from a blocking wait) so far; zeros before its first frame.
struct ThreadUse {
    double cpu = 0;
    uint64_t wakes = 0;
};

ThreadUse ServiceThreadUse(CountingDevice& device) {
    ThreadUse use;
    if (!device.haveThread.load()) return use;
    clockid_t clock;
    timespec t{};
    if (pthread_getcpuclockid(device.serviceThread, &clock) == 0 && clock_gettime(clock, &t) == 0) {
        use.cpu = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }
    std::ifstream status("/proc/self/task/" + std::to_string(device.serviceTid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakes = std::stoull(line.substr(24));
    }
    return use;
}

// The service thread's figures since `before` and the latency histogram.
void ReportServiceThread(benchmark::State& state, CountingDevice& device, const ThreadUse& before) {
    const ThreadUse after = ServiceThreadUse(device);
    const double frames = double(device.frames.load());
    if (frames <= 0) return;
    state.counters["thread_cpu_us_per_frame"] = (after.cpu - before.cpu) * 1e6 / frames;
    state.counters["wakes_per_frame"] = double(after.wakes - before.wakes) / frames;
    const size_t n = device.samples.load();
    if (n == 0) return;
    std::vector<int32_t> late(device.lateUs.begin(), device.lateUs.begin() + long(n));
    std::sort(late.begin(), late.end());
    const auto at = [&](double q) { return double(late[std::min(n - 1, size_t(q * double(n)))]); };
    state.counters["late_us_p50"] = at(0.5);
    state.counters["late_us_p99"] = at(0.99);
    state.counters["late_us_p99_9"] = at(0.999);
}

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
double Reap(pid_t pid, Clock::time_point deadline, bool* exited = nullptr, int* exitCode = nullptr) {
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
    if (exitCode) *exitCode = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    unsigned long budgetUs = 0;
    const char* pythonMode = nullptr;   // python-can beside it: "recv" or "notifier"
};
constexpr Subject kBoard{"mpcan_vcan0", false};
constexpr Subject kNative{"socketcan_vcan0", true, 0, "recv"};
constexpr Subject kBoardBudget{"mpcan_vcan0", false, 1000};
constexpr Subject kNativeBudget{"socketcan_vcan0", true, 1000, "notifier"};

std::vector<std::string> Candump(const Subject& subject) {
    if (subject.candumpLog) return {"candump", "-L", kInterface};
    return {"candump", kInterface};
}

// Reads lines from a child's output, each within a deadline.
class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}
    // The next line without its newline; false at end of output or the deadline.
    bool Next(std::string* line, Clock::time_point deadline) {
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0) return false;
            char chunk[256];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, size_t(n));
        }
    }

private:
    int fd_;
    std::string buffer_;
};

// python-can's socketcan interface on the same interface, as a child
// (bench/socketcan_python.py): started and bound before the traffic, its
// figures read once it has all frames or none came for half a second.
class PythonCanPeer {
public:
    PythonCanPeer(const char* mode, int frames) : mode_(mode), frames_(frames) {
        if (mode == nullptr) return;
        const char* python = "/usr/bin/python3";
        if (access(python, X_OK) != 0) {
            skipped_ = "python-can: no python3 here";
            return;
        }
        if (access(QBX_BENCH_SOCKETCAN_SCRIPT, R_OK) != 0) {
            skipped_ = "python-can: no " QBX_BENCH_SOCKETCAN_SCRIPT " here";
            return;
        }
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            skipped_ = "python-can: no pipe";
            return;
        }
        pid_ = Spawn({python, QBX_BENCH_SOCKETCAN_SCRIPT, mode, kInterface, std::to_string(frames), "0.5"},
                     out[1]);
        close(out[1]);
        fd_ = out[0];
        reader_ = std::make_unique<LineReader>(fd_);
    }
    ~PythonCanPeer() { Finish(); }

    // Until its bus is open (python's start and python-can's import take a
    // second or two under emulation, so the row starts it first).
    void WaitReady() {
        if (mode_ == nullptr || !skipped_.empty()) return;
        std::string line;
        if (!reader_->Next(&line, Clock::now() + std::chrono::seconds(60)) || line != "ready") {
            Finish();
            skipped_ = exitStatus_ == 3 ? "python-can: python3 has no python-can here"
                                         : "python-can: its bus did not open on vcan0";
        }
    }

    // Its figures (or why it did not run) beside the row's.
    void Report(benchmark::State& state, double libraryCpuUsPerFrame) {
        if (mode_ == nullptr) return;
        std::string line;
        if (skipped_.empty() && !reader_->Next(&line, Clock::now() + std::chrono::seconds(30))) {
            skipped_ = "python-can: it gave no figures";
        }
        Finish();
        if (!skipped_.empty()) {
            state.SetLabel(skipped_);
            return;
        }
        std::istringstream in(line);
        double frames = 0, cpuUs = 0, p50 = 0, p99 = 0, p999 = 0;
        if (!(in >> frames >> cpuUs >> p50 >> p99 >> p999)) {
            state.SetLabel("python-can: figures not understood: " + line);
            return;
        }
        state.SetLabel(std::string("python-can ") + mode_);
        state.counters["python_frames"] = frames;
        state.counters["python_lost"] = double(frames_) - frames;
        state.counters["python_cpu_us_per_frame"] = cpuUs;
        state.counters["cpu_ratio_library_to_python"] = cpuUs > 0 ? libraryCpuUsPerFrame / cpuUs : 0;
        state.counters["python_late_us_p50"] = p50;
        state.counters["python_late_us_p99"] = p99;
        state.counters["python_late_us_p99_9"] = p999;
    }

private:
    void Finish() {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
        if (pid_ > 0) {
            Reap(pid_, Clock::now() + std::chrono::seconds(5), nullptr, &exitStatus_);
            pid_ = -1;
        }
    }

    const char* mode_;
    int frames_;
    std::string skipped_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int exitStatus_ = -1;
    std::unique_ptr<LineReader> reader_;
};

void StreamAt1Mbit(benchmark::State& state, const Subject& subject) {
    if (!Available(state)) return;
    for (auto _ : state) {
        PythonCanPeer python(subject.pythonMode, kStreamFrames);
        CountingDevice device(subject.device, subject.budgetUs);
        if (!StartDevice(device)) {
            state.SkipWithError("the device did not start");
            return;
        }
        const pid_t dump = Spawn(Candump(subject));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));   // candump binds
        python.WaitReady();
        const ThreadUse threadBefore = ServiceThreadUse(device);
        const double cpuBefore = ProcessCpu();
        const auto start = Clock::now();
        const pid_t gen = Spawn({"cangen", kInterface, "-g", kGapAt1Mbit, "-n", std::to_string(kStreamFrames),
                                 "-I", "123", "-L", "8", "-D", "i"});
        Reap(gen, Clock::now() + std::chrono::seconds(60));
        const bool all = device.WaitFor(kStreamFrames, std::chrono::seconds(10));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double libraryCpu = ProcessCpu() - cpuBefore;
        ReportServiceThread(state, device, threadBefore);
        kill(dump, SIGINT);
        const double candumpCpu = Reap(dump, Clock::now() + std::chrono::seconds(5));
        const double frames = double(device.frames.load());
        state.counters["frames"] = frames;
        state.counters["lost"] = all ? 0 : kStreamFrames - frames;
        state.counters["frames_per_s"] = frames / seconds;
        state.counters["library_cpu_us_per_frame"] = libraryCpu * 1e6 / frames;
        state.counters["candump_cpu_us_per_frame"] = candumpCpu * 1e6 / kStreamFrames;
        state.counters["cpu_ratio_library_to_candump"] = candumpCpu > 0 ? libraryCpu / candumpCpu : 0;
        python.Report(state, libraryCpu * 1e6 / frames);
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
        PythonCanPeer python(subject.pythonMode, kBurstFrames);
        CountingDevice device(subject.device, subject.budgetUs);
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
        double libraryCpuUs = 0;
        {
            LineCounter counter(pipeFds[0]);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            python.WaitReady();
            const ThreadUse threadBefore = ServiceThreadUse(device);
            const double cpuBefore = ProcessCpu();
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
            libraryCpuUs = (ProcessCpu() - cpuBefore) * 1e6 / std::max(1.0, double(device.frames.load()));
            ReportServiceThread(state, device, threadBefore);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(dump, SIGINT);
            const double candumpCpu = Reap(dump, Clock::now() + std::chrono::seconds(5));
            state.counters["candump_cpu_us_per_frame"] =
                counter.lines > 0 ? candumpCpu * 1e6 / double(counter.lines) : 0;
            close(pipeFds[0]);
            candumpFrames = counter.lines;
            candumpSeconds = std::chrono::duration<double>(counter.last - start).count();
            state.counters["library_frames_per_s"] =
                double(device.frames.load()) / std::chrono::duration<double>(libraryLast - start).count();
        }
        state.counters["library_frames"] = double(device.frames.load());
        state.counters["lost"] = double(kBurstFrames) - double(device.frames.load());
        state.counters["candump_frames"] = double(candumpFrames);
        state.counters["candump_frames_per_s"] = candumpSeconds > 0 ? candumpFrames / candumpSeconds : 0;
        state.counters["library_cpu_us_per_frame"] = libraryCpuUs;
        python.Report(state, libraryCpuUs);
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
void VcanStreamAt1MbitBudget1ms(benchmark::State& state) { StreamAt1Mbit(state, kBoardBudget); }
void VcanBurstBudget1ms(benchmark::State& state) { Burst(state, kBoardBudget); }
void NativeStreamAt1MbitBudget1ms(benchmark::State& state) { StreamAt1Mbit(state, kNativeBudget); }
void NativeBurstBudget1ms(benchmark::State& state) { Burst(state, kNativeBudget); }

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
BENCHMARK(VcanStreamAt1MbitBudget1ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(VcanBurstBudget1ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NativeStreamAt1MbitBudget1ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NativeBurstBudget1ms)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
