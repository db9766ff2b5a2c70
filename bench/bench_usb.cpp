// USB adapter driver speed: frames per second from an emulated adapter's
// board through the firmware, the pseudo-terminal, libqbxusb.so, the D2XX
// event and the driver's service thread to a counting OnMessage, and the CPU
// time per frame (all threads of the process: firmware, libqbxusb's
// notification thread, the event bridge and the service thread).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "usb/usb_adapter.h"
#include "virtual_bus.h"

namespace {

using qbx::bench::CountingFacade;
using qbx::emu::CanFrame;

constexpr size_t kBatch = 2000;   // frames per iteration; fits the board's queue

qbx::emu::UsbAdapterConfig Config() {
    qbx::emu::UsbAdapterConfig config;
    config.board.queueCapacity = 2 * kBatch;
    config.board.logCapacity = 0;   // the logs are for tests; keep them off the path
    config.board.reportBusOnOff = false;
    config.byteLogCapacity = 0;
    return config;
}

// One adapter and a facade on it, set up (the adapter's settle time once) and
// on the bus, shared by the benchmarks.
struct Adapter {
    Adapter() : adapter(qbx::emu::VirtualBus::Get("bench_usb_bus"), Config()) {
        setenv("QBX_USB_PORTS", adapter.PortPath().c_str(), 1);
        setenv("QBX_LIBRARY_QBXUSB", QBX_USB_LIBRARY, 1);
        facade = std::make_unique<CountingFacade>("vikobox0");
        ok = adapter.Ok() && facade->Setup(0) == 0 && facade->BusOn(500, 0) == 0;
        // The bus becomes available with the first status report.
        __deviceStatus status;
        ok = ok && facade->GetDeviceStatus(&status) == 0;
    }
    qbx::emu::UsbAdapter adapter;
    std::unique_ptr<CountingFacade> facade;
    bool ok = false;
};

Adapter& Shared() {
    static Adapter adapter;
    return adapter;
}

void BM_UsbReceive(benchmark::State& state) {
    Adapter& rx = Shared();
    if (!rx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    double injectSeconds = 0;
    const double cpuStart = qbx::bench::ProcessCpuSeconds();
    const uint64_t fed = qbx::bench::FeedEachIteration(
        state, *rx.facade, qbx::bench::MakeFrames(kBatch),
        [&](const std::vector<CanFrame>& frames) { rx.adapter.Board().InjectFrames(frames); }, &injectSeconds);
    qbx::bench::ReportPerFrame(state, fed, qbx::bench::ProcessCpuSeconds() - cpuStart, injectSeconds);
}
BENCHMARK(BM_UsbReceive)->UseRealTime()->MeasureProcessCPUTime()->MinTime(2.0);

// The cost of one Send: the frame written to the pseudo-terminal (the
// firmware runs it on the board meanwhile).
void BM_UsbSend(benchmark::State& state) {
    Adapter& tx = Shared();
    if (!tx.ok) {
        state.SkipWithError("setup failed");
        return;
    }
    uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (auto _ : state) {
        if (tx.facade->Send(0x123, 8, data) != 0) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UsbSend)->MinTime(1.0);

}  // namespace
BENCHMARK_MAIN();
