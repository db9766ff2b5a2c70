// PeliCAN driver speed: frames per second from one emulated board through the
// service loop and the dispatcher to a counting OnMessage, CPU time per frame,
// the cost of Send, and the latency from Send on one facade to OnMessage on
// another facade on the same virtual bus.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>

#include "bench_support.h"
#include "pcan_board.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using Clock = std::chrono::steady_clock;
using qbx::emu::CanFrame;
using qbx::emu::PcanBoard;
using qbx::emu::VirtualBus;
using qbx::bench::CountingFacade;
using qbx::bench::FeedEachIteration;
using qbx::bench::MakeFrames;
using qbx::bench::ProcessCpuSeconds;
using qbx::bench::ReportPerFrame;

constexpr uint16_t kMacro500k = 0x1C00;
constexpr size_t kBatch = 2000;   // frames per iteration; fits the board's queue

std::string BenchName(const char* stem) {
    static int counter = 0;
    return std::string("mpcan_bench_") + stem + std::to_string(counter++);
}

// A board and a facade on it, set up and on the bus.
struct Receiver {
    explicit Receiver(std::shared_ptr<VirtualBus> bus, const char* stem)
        : name(BenchName(stem)), board(name, bus, Config()), facade(name) {
        board.Register();
        ok = facade.Setup(0) == 0 && facade.BusOn(500, 0) == 0;
    }
    static qbx::emu::PcanBoardConfig Config() {
        qbx::emu::PcanBoardConfig config;
        config.queueCapacity = 2 * kBatch;
        config.logCapacity = 0;   // the log is for tests; keep it off the path
        config.reportBusOnOff = false;
        return config;
    }
    std::string name;
    PcanBoard board;
    CountingFacade facade;
    bool ok = false;
};

// Frames queued in the board in bulk (one lock, one signal per batch), read by
// the service thread and dispatched to the counting hook.
void BM_ReceiveInjected(benchmark::State& state) {
    Receiver rx(VirtualBus::Get(BenchName("bus")), "rx");
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    double injectSeconds = 0;
    const double cpuStart = ProcessCpuSeconds();
    const uint64_t fed = FeedEachIteration(
        state, rx.facade, MakeFrames(kBatch),
        [&](const std::vector<CanFrame>& frames) { rx.board.InjectFrames(frames); }, &injectSeconds);
    ReportPerFrame(state, fed, ProcessCpuSeconds() - cpuStart, injectSeconds);
}
BENCHMARK(BM_ReceiveInjected)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);

// Frames from a plain node on the bus: bus delivery, the controller model and
// the board's queue on the sender's thread, the driver on the service thread.
void BM_ReceiveFromPeerNode(benchmark::State& state) {
    auto bus = VirtualBus::Get(BenchName("bus"));
    Receiver rx(bus, "peer");
    qbx::emu::TestNode node(bus, kMacro500k);
    node.SetCountOnly(true);
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    const std::vector<CanFrame> frames = MakeFrames(kBatch);
    uint64_t expected = 0;
    double sendSeconds = 0;
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const CanFrame& f : frames) node.Send(f);
        sendSeconds += std::chrono::duration<double>(Clock::now() - t0).count();
        expected += frames.size();
        if (!rx.facade.WaitFor(expected)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    ReportPerFrame(state, expected, ProcessCpuSeconds() - cpuStart, sendSeconds);
}
BENCHMARK(BM_ReceiveFromPeerNode)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);

// The cost of CCANDevice::Send down to the board and onto a bus where a
// counting node takes the frame.
void BM_Send(benchmark::State& state) {
    auto bus = VirtualBus::Get(BenchName("bus"));
    Receiver tx(bus, "tx");
    qbx::emu::TestNode node(bus, kMacro500k);
    node.SetCountOnly(true);
    if (!tx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The bus becomes available with the first status report.
    __deviceStatus status;
    tx.facade.GetDeviceStatus(&status);
    for (auto _ : state) {
        if (tx.facade.Send(0x123, 8, data) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Send);

// A facade that notes when each frame arrived, against the send time the
// benchmark published just before sending it.
class LatencyFacade : public CCANDevice {
public:
    explicit LatencyFacade(const std::string& name) : CCANDevice(const_cast<char*>(name.c_str())) {}
    ~LatencyFacade() override { StopDevice(); }

    long OnMessage(CCANRequest*) override {
        const int64_t now = Clock::now().time_since_epoch().count();
        latencyNs_.store(now - sentAt_.load(std::memory_order_acquire), std::memory_order_release);
        arrived_.fetch_add(1, std::memory_order_release);
        return -14;
    }
    void MarkSent() {
        sentAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    }
    uint64_t Arrived() const { return arrived_.load(std::memory_order_acquire); }
    int64_t LatencyNs() const { return latencyNs_.load(std::memory_order_acquire); }

private:
    std::atomic<int64_t> sentAt_{0};
    std::atomic<int64_t> latencyNs_{0};
    std::atomic<uint64_t> arrived_{0};
};

// One frame at a time from facade A to facade B; the next frame is sent once
// the previous one arrived, so each latency is that of an idle path.
void BM_SendToOnMessageLatency(benchmark::State& state) {
    auto bus = VirtualBus::Get(BenchName("bus"));
    const std::string nameA = BenchName("lat_a"), nameB = BenchName("lat_b");
    PcanBoard boardA(nameA, bus, Receiver::Config()), boardB(nameB, bus, Receiver::Config());
    boardA.Register();
    boardB.Register();
    CountingFacade a(nameA);
    LatencyFacade b(nameB);
    if (a.Setup(0) != 0 || a.BusOn(500, 0) != 0 || b.Setup(0) != 0 || b.BusOn(500, 0) != 0) {
        state.SkipWithError("setup failed");
        return;
    }
    __deviceStatus status;
    a.GetDeviceStatus(&status);   // bus available for the facade's Send
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<double> latenciesUs;
    latenciesUs.reserve(1 << 20);
    for (auto _ : state) {
        const uint64_t before = b.Arrived();
        b.MarkSent();
        if (a.Send(0x123, 8, data) != 0) {
            state.SkipWithError("send failed");
            break;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (b.Arrived() == before) {
            if (Clock::now() > deadline) {
                state.SkipWithError("frame lost");
                return;
            }
        }
        latenciesUs.push_back(double(b.LatencyNs()) / 1000.0);
    }
    if (latenciesUs.empty()) return;
    std::sort(latenciesUs.begin(), latenciesUs.end());
    auto percentile = [&](double p) {
        return latenciesUs[std::min(latenciesUs.size() - 1, size_t(p * double(latenciesUs.size())))];
    };
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p90_us"] = percentile(0.90);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["max_us"] = latenciesUs.back();
}
BENCHMARK(BM_SendToOnMessageLatency)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
