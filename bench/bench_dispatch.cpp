// DispatchRequest of received frames to a facade hook that declines them, and
// the cost of SetFilterRule as the standard rule list grows.
#include <benchmark/benchmark.h>

#include <qbxl2/can_device.h>
#include <qbxl2/chip_devices.h>
#include <qbxl2/frame_check.h>

#include "core/plain_driver.h"

namespace {

// A driver with nothing behind it: only the common layer does work.
using BenchDriver = qbx::test::PlainDriver<CZelmorSJA1000CANDevice>;

// Frames whose facade hook (the default OnMessage) declines them: counted,
// offered to both hooks, destroyed. Includes creating each request.
void BM_DispatchDeclinedFrame(benchmark::State& state) {
    CCANDevice facade(const_cast<char*>("bench_facade"));
    BenchDriver driver("bench", &facade);
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned long id = 0;
    for (auto _ : state) {
        CCANRequest* frame = new CCANRequest(0, id++ & 0x7FF, 0, 8, data, 0);
        benchmark::DoNotOptimize(driver.DispatchRequest(frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchDeclinedFrame);

// Stamping a request: from the tick (echoes, error reports) and from a device
// time (received PeliCAN frames); each converts to local time once per second.
void BM_TimeStampFromTick(benchmark::State& state) {
    BenchDriver driver("bench");
    CCANRequest request;
    for (auto _ : state) benchmark::DoNotOptimize(driver.GetTimeStamp(&request, -1));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeStampFromTick);

void BM_TimeStampFromDeviceTime(benchmark::State& state) {
    BenchDriver driver("bench");
    CCANRequest request;
    long us = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.GetTimeStamp(&request, us));
        us = (us + 137) & 0x3FFFFFFF;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TimeStampFromDeviceTime);

// The frame check every Send runs first.
void BM_CheckFrame(benchmark::State& state) {
    unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CCANRequest frame(0, 0x123, 0, 8, data, 0);
    for (auto _ : state) {
        frame.id = (frame.id + 1) & 0x7FF;
        benchmark::DoNotOptimize(qbx::CheckFrame(frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckFrame);

// Fills the standard list with `count` non-overlapping rules (10i, 10i + 5).
void FillRules(BenchDriver& driver, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
        driver.SetFilterRule(static_cast<unsigned long>(i * 10), static_cast<unsigned long>(i * 10 + 5), nullptr, 0, 0);
    }
}

// One more rule (overlapping none) into a list of N rules, then deleting it
// again so that the list keeps its length: both walk the N links.
void BM_SetFilterRuleIntoList(benchmark::State& state) {
    BenchDriver driver("bench");
    const int64_t count = state.range(0);
    FillRules(driver, count);
    const unsigned long lower = static_cast<unsigned long>(count * 10 + 100);
    CRule bounds;
    bounds.lower = static_cast<int32_t>(lower);
    bounds.upper = static_cast<int32_t>(lower + 5);
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.SetFilterRule(lower, lower + 5, nullptr, 0, 0));
        benchmark::DoNotOptimize(driver.DeleteFilterRule(&bounds, 0));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetComplexityN(count);
}
BENCHMARK(BM_SetFilterRuleIntoList)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

// Building a list of N rules from empty (N calls of SetFilterRule).
void BM_BuildRuleList(benchmark::State& state) {
    const int64_t count = state.range(0);
    for (auto _ : state) {
        BenchDriver driver("bench");
        FillRules(driver, count);
        benchmark::DoNotOptimize(driver.filterRules[0].count);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
}
BENCHMARK(BM_BuildRuleList)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Complexity();

}  // namespace

BENCHMARK_MAIN();
