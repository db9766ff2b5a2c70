// FullCAN driver speed: encoding one send block, and a frame from the
// facade's Send(CCANRequest*) through the driver, the device namespace and the
// emulated board onto the virtual bus (one device-control request per frame).
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>

#include <qbxl2/can_device.h>

#include "fcan_board.h"
#include "formats/fcan_send_block.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

constexpr uint16_t kMacro500k = 0x1C00;

void BM_EncodeSendBlock(benchmark::State& state) {
    qbx::CanFrame fields;
    fields.id = 0x123;
    fields.dlc = 8;
    std::array<uint8_t, qbx::fcan::kBlockSize> block;
    for (auto _ : state) {
        fields.id = (fields.id + 1) & 0x1FFFFFFF;
        benchmark::DoNotOptimize(qbx::fcan::EncodeSendBlock(fields, block));
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeSendBlock);

// One frame per iteration, received by a counting peer on the bus.
void BM_SendThroughTheBoard(benchmark::State& state) {
    auto bus = qbx::emu::VirtualBus::Get("fcan_bench_bus");
    qbx::emu::FcanBoard board("fcan_bench", bus);
    qbx::emu::TestNode peer(bus, kMacro500k);
    peer.SetCountOnly(true);
    if (board.Register() != 0) {
        state.SkipWithError("register failed");
        return;
    }
    {
        CCANDevice facade(const_cast<char*>("fcan_bench"));
        if (facade.Setup(0) != 0) {
            state.SkipWithError("Setup failed");
            return;
        }
        unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        for (auto _ : state) {
            if (facade.Send(new CCANRequest(0, 0x123, 0, 8, data, 0)) != 0) {
                state.SkipWithError("Send failed");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations());
        state.counters["on bus"] = double(peer.FrameCount());
    }
    board.Unregister();
}
BENCHMARK(BM_SendThroughTheBoard);

}  // namespace

BENCHMARK_MAIN();
