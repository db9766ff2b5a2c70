// The PeliCAN frame path against python-can's virtual interface, both in the
// same run (python runs as a child; its half is skipped with a message when
// python-can is missing):
// - end to end: frames per second from CCANDevice::Send on one board, over
//   the virtual bus, to OnMessage on another board's facade;
// - receive only: CPU per frame for frames waiting in the board, read by the
//   service thread and handed to OnMessage;
// - at bus rate: 16 boards each receiving 8,700 frames/s (a saturated
//   1 Mbit/s bus) from a paced peer node, for a few seconds: the receive
//   side's CPU per frame (the service threads' own CPU) and the median
//   latency from the send to OnMessage (p50, p99, p99.9), with the latency
//   budget at 0 and at 1 ms (the argument, microseconds). QBX_BENCH_MODERATION=FRAMES,MICROSECONDS
//   sets the boards' interrupt moderation for this part; its floor: 16 plain
//   threads woken once per frame the same way (no library);
// - saturated: a node sends as fast as it can to one board for
//   QBX_BENCH_SATURATE_SECONDS (10 by default; 60 for the memory check): the
//   resident memory at the start and the end, and every frame accounted for
//   (received, or dropped by the board and reported as an overrun).
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/report_layout.h>

#include "child_process.h"
#include "pcan_board.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using qbx::emu::CanFrame;
using qbx::emu::PcanBoard;
using qbx::emu::VirtualBus;

constexpr uint16_t kMacro500k = 0x1C00;
constexpr size_t kBatch = 2000;   // frames per iteration; fits the board's queue
constexpr int kRateBoards = 16;
constexpr double kRatePerBoard = 8700;
constexpr double kRateSeconds = 5;

std::string BenchName(const char* stem) {
    static int counter = 0;
    return std::string("mpcan_path_") + stem + std::to_string(counter++);
}

double ProcessCpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int64_t NowNs() { return Clock::now().time_since_epoch().count(); }

// A facade that counts its frames, and optionally notes each frame's latency
// from the send time the sender put in its data bytes.
class CountingFacade : public CCANDevice {
public:
    explicit CountingFacade(const std::string& name) : CCANDevice(const_cast<char*>(name.c_str())) {}
    ~CountingFacade() override { StopDevice(); }

    long OnError(CErrRequest* report) override {
        if (report->subType == QBX_ERROR_OVERRUN) overruns_.fetch_add(1, std::memory_order_relaxed);
        return -14;
    }
    uint64_t Overruns() const { return overruns_.load(); }

    long OnMessage(CCANRequest* request) override {
        if (keepLatencies_) {
            int64_t sent;
            std::memcpy(&sent, request->dataArea, sizeof sent);
            latenciesNs_.push_back(NowNs() - sent);
            // The service thread's own CPU, sampled every 64 frames.
            if (latenciesNs_.size() % 64 == 1) {
                const double cpu = ThreadCpuSeconds();
                if (latenciesNs_.size() == 1) firstCpu_ = cpu;
                lastCpu_ = cpu;
                sampledFrames_ = latenciesNs_.size() - 1;
            }
        }
        const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n >= target_.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        }
        return -14;
    }
    bool WaitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_.store(count);
        const bool reached =
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_.load() >= count; });
        target_.store(UINT64_MAX);
        return reached;
    }
    // Latencies are noted on the service thread and read once it stopped.
    void KeepLatencies() {
        keepLatencies_ = true;
        latenciesNs_.reserve(size_t(kRatePerBoard * (kRateSeconds + 2)));
    }
    const std::vector<int64_t>& Latencies() const { return latenciesNs_; }
    // The service thread's CPU between the first and the last sample, and the
    // frames it took in that time.
    double SampledCpu() const { return lastCpu_ - firstCpu_; }
    uint64_t SampledFrames() const { return sampledFrames_; }
    uint64_t Count() const { return count_.load(); }

private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> overruns_{0};
    std::atomic<uint64_t> target_{UINT64_MAX};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool keepLatencies_ = false;
    std::vector<int64_t> latenciesNs_;
    double firstCpu_ = 0, lastCpu_ = 0;
    uint64_t sampledFrames_ = 0;
};

qbx::emu::PcanBoardConfig BoardConfig() {
    qbx::emu::PcanBoardConfig config;
    config.queueCapacity = 2 * kBatch;
    config.logCapacity = 0;
    config.reportBusOnOff = false;
    if (const char* moderation = std::getenv("QBX_BENCH_MODERATION")) {
        unsigned frames = 0, us = 0;
        if (std::sscanf(moderation, "%u,%u", &frames, &us) == 2) {
            config.moderationFrames = frames;
            config.moderationDelay = std::chrono::microseconds(us);
        }
    }
    return config;
}

struct Board {
    Board(std::shared_ptr<VirtualBus> bus, const char* stem)
        : name(BenchName(stem)), board(name, bus, BoardConfig()), facade(name) {
        board.Register();
        ok = facade.Setup(0) == 0 && facade.BusOn(500, 0) == 0;
    }
    std::string name;
    PcanBoard board;
    CountingFacade facade;
    bool ok = false;
};

std::vector<CanFrame> MakeFrames(size_t n) {
    std::vector<CanFrame> frames(n);
    for (size_t i = 0; i < n; ++i) {
        frames[i].id = uint32_t(0x100 + (i & 0x3FF));
        frames[i].dlc = 8;
    }
    return frames;
}

void BM_EndToEnd(benchmark::State& state) {
    auto bus = VirtualBus::Get(BenchName("bus"));
    Board tx(bus, "tx"), rx(bus, "rx");
    if (!tx.ok || !rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    __deviceStatus status;
    tx.facade.GetDeviceStatus(&status);   // the bus is available for Send
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint64_t expected = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) tx.facade.Send(0x100 + (i & 0x3FF), 8, data);
        expected += kBatch;
        if (!rx.facade.WaitFor(expected)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    state.counters["frames_per_s"] = benchmark::Counter(double(expected), benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_frame"] = (ProcessCpuSeconds() - cpuStart) * 1e9 / double(std::max<uint64_t>(expected, 1));
    state.counters["frames_per_signal"] = double(expected) / double(std::max<uint64_t>(rx.board.SignalCount(), 1));
}
BENCHMARK(BM_EndToEnd)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

void BM_ReceiveOnly(benchmark::State& state) {
    Board rx(VirtualBus::Get(BenchName("bus")), "rxonly");
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::vector<CanFrame> frames = MakeFrames(kBatch);
    uint64_t expected = 0;
    double injectCpu = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const double t0 = ThreadCpuSeconds();
        rx.board.InjectFrames(frames);
        injectCpu += ThreadCpuSeconds() - t0;
        expected += frames.size();
        if (!rx.facade.WaitFor(expected)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    // The board's queueing is the emulated hardware's work, not the receive side's.
    const double cpu = ProcessCpuSeconds() - cpuStart - injectCpu;
    state.counters["frames_per_s"] = benchmark::Counter(double(expected), benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_frame"] = cpu * 1e9 / double(std::max<uint64_t>(expected, 1));
}
BENCHMARK(BM_ReceiveOnly)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

// One paced peer per board; each frame carries its send time.
void PacedSender(qbx::emu::TestNode& node, const std::atomic<bool>& stop) {
    const auto period = std::chrono::nanoseconds(int64_t(1e9 / kRatePerBoard));
    auto due = Clock::now();
    CanFrame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    while (!stop.load(std::memory_order_relaxed)) {
        due += period;
        std::this_thread::sleep_until(due);
        const int64_t now = NowNs();
        std::memcpy(frame.data, &now, sizeof now);
        node.Send(frame);
    }
}

// The latency at fraction `q` of the sorted latencies, in microseconds.
double PercentileUs(const std::vector<int64_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    const size_t at = std::min(sorted.size() - 1, size_t(q * double(sorted.size())));
    return double(sorted[at]) / 1000.0;
}

void BM_AtBusRate(benchmark::State& state) {
    const auto budgetUs = static_cast<unsigned long>(state.range(0));
    std::vector<std::unique_ptr<Board>> boards;
    std::vector<std::unique_ptr<qbx::emu::TestNode>> peers;
    for (int b = 0; b < kRateBoards; ++b) {
        auto bus = VirtualBus::Get(BenchName("ratebus"));
        boards.push_back(std::make_unique<Board>(bus, "rate"));
        peers.push_back(std::make_unique<qbx::emu::TestNode>(bus, kMacro500k));
        peers.back()->SetCountOnly(true);
        if (!boards.back()->ok) {
            state.SkipWithError("setup failed");
            return;
        }
        boards.back()->facade.KeepLatencies();
        if (boards.back()->facade.SetLatencyBudget(budgetUs) != 0) {
            state.SkipWithError("latency budget refused");
            return;
        }
    }
    for (auto _ : state) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> senders;
        for (int b = 0; b < kRateBoards; ++b) senders.emplace_back([&, b] { PacedSender(*peers[b], stop); });
        std::this_thread::sleep_for(std::chrono::duration<double>(kRateSeconds));
        stop = true;
        for (std::thread& t : senders) t.join();
        // Give the service threads the frames still on their way.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        for (auto& b : boards) b->facade.StopDevice();
        std::vector<int64_t> all;
        uint64_t frames = 0, dropped = 0, signals = 0, sampledFrames = 0;
        double receiveCpu = 0;
        for (auto& b : boards) {
            frames += b->facade.Count();
            dropped += b->board.RecordsDropped();
            signals += b->board.SignalCount();
            receiveCpu += b->facade.SampledCpu();
            sampledFrames += b->facade.SampledFrames();
            all.insert(all.end(), b->facade.Latencies().begin(), b->facade.Latencies().end());
        }
        std::sort(all.begin(), all.end());
        state.counters["frames_per_s"] = double(frames) / kRateSeconds;
        state.counters["rx_cpu_ns_per_frame"] = receiveCpu * 1e9 / double(std::max<uint64_t>(sampledFrames, 1));
        state.counters["p50_us"] = PercentileUs(all, 0.5);
        state.counters["p99_us"] = PercentileUs(all, 0.99);
        state.counters["p999_us"] = PercentileUs(all, 0.999);
        state.counters["frames_per_signal"] = double(frames) / double(std::max<uint64_t>(signals, 1));
        state.counters["dropped"] = double(dropped);
    }
}
BENCHMARK(BM_AtBusRate)->Arg(0)->Arg(1000)->ArgName("budget_us")->UseRealTime()->Iterations(1);

// The floor for the bus-rate rows: 16 plain threads, each woken once per
// frame by a paced peer through a condition variable (no library), their own
// CPU per wake.
void BM_PlainThreadFloor(benchmark::State& state) {
    struct Waker {
        std::mutex mutex;
        std::condition_variable changed;
        uint64_t posted = 0;
        bool stop = false;
        double cpu = 0;
        uint64_t taken = 0;
    };
    for (auto _ : state) {
        std::vector<std::unique_ptr<Waker>> wakers;
        std::vector<std::thread> threads;
        std::atomic<bool> stop{false};
        for (int b = 0; b < kRateBoards; ++b) {
            wakers.push_back(std::make_unique<Waker>());
            Waker& w = *wakers.back();
            threads.emplace_back([&w] {
                const double start = ThreadCpuSeconds();
                std::unique_lock<std::mutex> lock(w.mutex);
                for (;;) {
                    w.changed.wait(lock, [&] { return w.stop || w.posted > w.taken; });
                    if (w.posted == w.taken && w.stop) break;
                    w.taken = w.posted;
                }
                w.cpu = ThreadCpuSeconds() - start;
            });
            threads.emplace_back([&w, &stop] {
                const auto period = std::chrono::nanoseconds(int64_t(1e9 / kRatePerBoard));
                auto due = Clock::now();
                while (!stop.load(std::memory_order_relaxed)) {
                    due += period;
                    std::this_thread::sleep_until(due);
                    {
                        std::lock_guard<std::mutex> lock(w.mutex);
                        ++w.posted;
                    }
                    w.changed.notify_one();
                }
            });
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(kRateSeconds));
        stop = true;
        for (auto& w : wakers) {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stop = true;
        }
        for (auto& w : wakers) w->changed.notify_one();
        for (std::thread& t : threads) t.join();
        double cpu = 0;
        uint64_t frames = 0;
        for (auto& w : wakers) {
            cpu += w->cpu;
            frames += w->posted;
        }
        state.counters["rx_cpu_ns_per_frame"] = cpu * 1e9 / double(std::max<uint64_t>(frames, 1));
        state.counters["frames_per_s"] = double(frames) / kRateSeconds;
    }
}
BENCHMARK(BM_PlainThreadFloor)->UseRealTime()->Iterations(1);

// Resident memory of the process in KiB (Linux /proc).
double ResidentKiB() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (!file) return 0;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(file, "%lu %lu", &size, &resident);
    std::fclose(file);
    return read == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / 1024.0 : 0;
}

double SaturateSeconds() {
    const char* text = std::getenv("QBX_BENCH_SATURATE_SECONDS");
    const double seconds = text ? std::atof(text) : 10.0;
    return seconds > 0 ? seconds : 10.0;
}

void BM_Saturated(benchmark::State& state) {
    auto bus = VirtualBus::Get(BenchName("satbus"));
    Board rx(bus, "sat");
    qbx::emu::TestNode node(bus, kMacro500k);
    node.SetCountOnly(true);
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    CanFrame frame;
    frame.id = 0x321;
    frame.dlc = 8;
    for (auto _ : state) {
        const double seconds = SaturateSeconds();
        uint64_t sent = 0;
        double rssStart = 0;
        const auto start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
            for (int i = 0; i < 1000; ++i) sent += node.Send(frame) ? 1 : 0;
            if (rssStart == 0 && Clock::now() - start > std::chrono::seconds(1)) rssStart = ResidentKiB();
        }
        // Everything the board kept reaches the hook; then the books must balance.
        const uint64_t dropped = rx.board.RecordsDropped();
        const uint64_t kept = sent - dropped;
        const bool drained = rx.facade.WaitFor(kept);
        state.counters["sent"] = double(sent);
        state.counters["received"] = double(rx.facade.Count());
        state.counters["dropped"] = double(dropped);
        state.counters["overruns_reported"] = double(rx.facade.Overruns());
        state.counters["rss_start_kib"] = rssStart;
        state.counters["rss_end_kib"] = ResidentKiB();
        state.counters["frames_per_s"] = double(rx.facade.Count()) / seconds;
        if (!drained || (dropped > 0 && rx.facade.Overruns() == 0)) state.SkipWithError("frames unaccounted for");
    }
}
BENCHMARK(BM_Saturated)->UseRealTime()->Iterations(1);

// Keeps each run's counters for the comparison.
class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            for (const auto& c : run.counters) counters[run.benchmark_name() + "." + c.first] = c.second.value;
        ConsoleReporter::ReportRuns(runs);
    }
    double Get(const std::string& prefix, const std::string& counter) const {
        for (const auto& kv : counters)
            if (kv.first.rfind(prefix, 0) == 0 && kv.first.size() > counter.size() &&
                kv.first.compare(kv.first.size() - counter.size(), counter.size(), counter) == 0)
                return kv.second;
        return 0;
    }
    std::map<std::string, double> counters;
};

struct PythonFigures {
    bool measured = false;
    double e2e = 0, rxCpu = 0, rateCpu = 0, rateP50 = 0, rateFps = 0, rateP99 = 0, rateP999 = 0;
};

PythonFigures MeasurePython() {
    PythonFigures p;
    const std::vector<std::string> args = {QBX_BENCH_FRAME_PATH_SCRIPT, std::to_string(kRateBoards),
                                           std::to_string(kRatePerBoard), std::to_string(kRateSeconds)};
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        std::vector<std::string> command = {python};
        command.insert(command.end(), args.begin(), args.end());
        int status = -1;
        const std::string out = qbx::bench::RunChild(command, &status);
        if (status == 0 && std::sscanf(out.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &p.e2e, &p.rxCpu, &p.rateCpu,
                                       &p.rateP50, &p.rateFps, &p.rateP99, &p.rateP999) == 7) {
            p.measured = true;
            break;
        }
    }
    return p;
}

// One row of the comparison: ours, python-can's (when measured) and how they compare.
void Row(const char* label, double ours, const PythonFigures& py, double theirs, const char* format) {
    std::printf("  %-40s", label);
    std::printf(format, ours);
    if (py.measured && theirs > 0) {
        std::printf(format, theirs);
        std::printf("   %.3f x python-can", ours / theirs);
    }
    std::printf("\n");
}

void PrintComparison(const KeepingReporter& ours, const PythonFigures& py) {
    std::printf("\nframe path against python-can's virtual interface (same run)\n");
    std::printf("  %-40s %14s %14s\n", "", "qbxl2 PeliCAN", "python-can");
    Row("end to end, frames/s", ours.Get("BM_EndToEnd", ".frames_per_s"), py, py.e2e, " %14.0f");
    Row("receive only, CPU ns per frame", ours.Get("BM_ReceiveOnly", ".cpu_ns_per_frame"), py, py.rxCpu, " %14.1f");
    if (const double floor = ours.Get("BM_PlainThreadFloor", ".rx_cpu_ns_per_frame"); floor > 0) {
        std::printf("  %-40s %14.0f\n", "16 x 8,700/s, plain threads, CPU ns/wake", floor);
    }
    for (const char* budget : {"0", "1000"}) {
        const std::string prefix = std::string("BM_AtBusRate/budget_us:") + budget;
        const std::string label = std::string("16 x 8,700/s, budget ") + budget + " us, ";
        Row((label + "rx CPU ns/frame").c_str(), ours.Get(prefix, ".rx_cpu_ns_per_frame"), py, py.rateCpu, " %14.0f");
        Row((label + "p50 us").c_str(), ours.Get(prefix, ".p50_us"), py, py.rateP50, " %14.1f");
        Row((label + "p99 us").c_str(), ours.Get(prefix, ".p99_us"), py, py.rateP99, " %14.1f");
        Row((label + "p99.9 us").c_str(), ours.Get(prefix, ".p999_us"), py, py.rateP999, " %14.1f");
        Row((label + "frames dropped").c_str(), ours.Get(prefix, ".dropped"), py, 0, " %14.0f");
    }
    if (py.measured) {
        std::printf("  (python-can carried %.0f frames/s of the %.0f offered)\n", py.rateFps,
                    kRateBoards * kRatePerBoard);
    } else {
        std::printf("python-can not measured: python3 with python-can (Debian's python3-can) is not installed\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The comparison needs the three measurements python-can is set against.
    if (reporter.Get("BM_EndToEnd", ".frames_per_s") > 0 && reporter.Get("BM_ReceiveOnly", ".cpu_ns_per_frame") > 0 &&
        reporter.Get("BM_AtBusRate", ".frames_per_s") > 0) {
        PrintComparison(reporter, MeasurePython());
    } else {
        std::printf("no comparison with python-can: BM_EndToEnd, BM_ReceiveOnly and BM_AtBusRate did not all run\n");
    }
    return 0;
}
