// Throughput of the request hot paths: rendering a frame line for a log, and
// creating and destroying a received frame.
#include <benchmark/benchmark.h>

#include <qbxl2/requests.h>

namespace {

unsigned char kEightBytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// All columns (flags 0x3F), hexadecimal data, eight data bytes.
void BM_FrameLine(benchmark::State& state)
{
    CCANRequest frame(0, 0x123, 0, 8, kEightBytes, 0);
    frame.direction = QBX_DIRECTION_RX;
    frame.year = 2004;
    frame.month = 3;
    frame.day = 15;
    frame.hour = 14;
    frame.minute = 5;
    frame.second = 9;
    frame.millisecond = 123;
    frame.microsecond = 456;
    for (auto _ : state) {
        char* text = frame.ToString(0x3F, QBX_FORMAT_HEX);
        benchmark::DoNotOptimize(text);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameLine);

// Heap construction with the full constructor and destruction through the
// virtual destructor, as a driver and a dispatcher do for every frame.
void BM_FrameConstructDestroy(benchmark::State& state)
{
    unsigned long id = 0;
    for (auto _ : state) {
        CRequest* request = new CCANRequest(0, id++ & 0x7FF, 0, 8, kEightBytes, 0);
        benchmark::DoNotOptimize(request);
        delete request;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameConstructDestroy);

}  // namespace

BENCHMARK_MAIN();
