// DPM driver speed: frames per second from one emulated DPM board through the
// kernel queues, the service thread (one message or fast record per semaphore
// signal) and the dispatcher to a counting OnMessage, in both frame formats,
// with the process CPU time per frame; and the cost of Send in both formats.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>
#include <qbxl2/mavix_device.h>

#include "bench_support.h"
#include "dpm_board.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using qbx::bench::CountingFacade;
using qbx::bench::FeedEachIteration;
using qbx::bench::MakeFrames;
using qbx::bench::ReportPerFrame;
using qbx::bench::ProcessCpuSeconds;
using qbx::emu::CanFrame;
using qbx::emu::DpmBoard;
using qbx::emu::VirtualBus;

constexpr uint16_t kMacro500k = 0x1C00;
// Frames per iteration: within what the queues towards the host hold (the
// semaphores count to 1000; the normal queue is at most 128 messages).
constexpr size_t kFastBatch = 900;
constexpr size_t kNormalBatch = 120;
constexpr int32_t kFastQueue = 1000;
constexpr int32_t kNormalQueue = 128;

std::string BenchName(const char* stem) {
    static int counter = 0;
    return std::string("dpm_bench_") + stem + std::to_string(counter++);
}

// A board and a facade on it, set up in the chosen format and on the bus.
struct Receiver {
    Receiver(std::shared_ptr<VirtualBus> bus, const char* stem, bool fast)
        : name(BenchName(stem)), board(name, bus, Config()), facade(name) {
        board.Register();
        auto* driver = dynamic_cast<CMavixDevice*>(facade.driver);
        if (!driver) return;
        driver->queueLength2 = kNormalQueue;
        driver->fastQueueLength1 = 16;
        driver->fastQueueLength2 = kFastQueue;
        facade.defaultSetupFlags = 0;
        ok = facade.Setup(fast ? QBX_SETUP_FAST_QUEUES : 0) == 0 && facade.BusOn(500, 0) == 0;
    }
    static qbx::emu::DpmBoardConfig Config() {
        qbx::emu::DpmBoardConfig config;
        config.logCapacity = 0;   // the log is for tests; keep it off the path
        config.reportBusOnOff = false;
        return config;
    }
    std::string name;
    DpmBoard board;
    CountingFacade facade;
    bool ok = false;
};

// Frames queued by the board as if received (one semaphore release each), read
// one per signal by the service thread and dispatched to the counting hook.
void BM_Receive(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    Receiver rx(VirtualBus::Get(BenchName("bus")), "rx", fast);
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    double injectSeconds = 0;
    const double cpuStart = ProcessCpuSeconds();
    const uint64_t fed = FeedEachIteration(
        state, rx.facade, MakeFrames(fast ? kFastBatch : kNormalBatch),
        [&](const std::vector<CanFrame>& frames) { rx.board.InjectFrames(frames); }, &injectSeconds);
    state.SetLabel(fast ? "fast records" : "normal messages");
    ReportPerFrame(state, fed, ProcessCpuSeconds() - cpuStart, injectSeconds);
}
BENCHMARK(BM_Receive)->Arg(1)->Arg(0)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);

// The cost of CCANDevice::Send down to the board and onto a bus where a
// counting node takes the frame.
void BM_Send(benchmark::State& state) {
    const bool fast = state.range(0) != 0;
    auto bus = VirtualBus::Get(BenchName("bus"));
    Receiver tx(bus, "tx", fast);
    qbx::emu::TestNode node(bus, kMacro500k);
    node.SetCountOnly(true);
    if (!tx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    // The bus becomes available with the first status reply.
    __deviceStatus status;
    tx.facade.GetDeviceStatus(&status);
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        if (tx.facade.Send(0x123, 8, data) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetLabel(fast ? "fast records" : "normal messages");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Send)->Arg(1)->Arg(0);

}  // namespace

BENCHMARK_MAIN();
