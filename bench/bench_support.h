#ifndef QBX_BENCH_BENCH_SUPPORT_H
#define QBX_BENCH_BENCH_SUPPORT_H

// What the driver benchmarks share: a facade that counts its frames, the
// frames to feed, and the per-frame figures.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <qbxl2/can_device.h>

#include "can_controller.h"

namespace qbx::bench {

using qbx::emu::CanFrame;

inline double ProcessCpuSeconds() { return double(std::clock()) / CLOCKS_PER_SEC; }

// A facade that only counts its frames; the waiter is woken when a target is
// reached, so nothing spins while the service thread works.
class CountingFacade : public CCANDevice {
public:
    explicit CountingFacade(const std::string& name) : CCANDevice(const_cast<char*>(name.c_str())) {}
    ~CountingFacade() override { StopDevice(); }

    long OnMessage(CCANRequest*) override {
        const uint64_t n = count_.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n >= target_.load(std::memory_order_relaxed)) {
            std::lock_guard<std::mutex> lock(mutex_);
            changed_.notify_all();
        }
        return -14;
    }
    // Waits until `count` frames arrived in all; false after 10 s.
    bool WaitFor(uint64_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        target_.store(count);
        const bool reached =
            changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_.load() >= count; });
        target_.store(UINT64_MAX);   // no more wake-ups until the next wait
        return reached;
    }
    uint64_t Count() const { return count_.load(); }

private:
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> target_{UINT64_MAX};
    std::mutex mutex_;
    std::condition_variable changed_;
};

inline std::vector<CanFrame> MakeFrames(size_t n) {
    std::vector<CanFrame> frames(n);
    for (size_t i = 0; i < n; ++i) {
        frames[i].id = uint32_t(0x100 + (i & 0x3FF));
        frames[i].dlc = 8;
        for (int b = 0; b < 8; ++b) frames[i].data[b] = uint8_t(i + b);
    }
    return frames;
}

inline void ReportPerFrame(benchmark::State& state, uint64_t frames, double cpuSeconds,
                    double injectSeconds) {
    state.SetItemsProcessed(int64_t(frames));
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
    if (frames == 0) return;
    state.counters["cpu_ns_per_frame"] = cpuSeconds * 1e9 / double(frames);
    state.counters["inject_ns_per_frame"] = injectSeconds * 1e9 / double(frames);
}

inline double WallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Feeds `frames` through `inject` once per iteration and waits until `facade`
// has counted them all. Returns how many frames were fed; `*injectSeconds`
// grows by the wall time `inject` took.
template <class Inject>
uint64_t FeedEachIteration(benchmark::State& state, CountingFacade& facade,
                           const std::vector<CanFrame>& frames, Inject inject, double* injectSeconds) {
    const uint64_t start = facade.Count();
    uint64_t expected = start;
    for (auto _ : state) {
        const double t0 = WallSeconds();
        inject(frames);
        *injectSeconds += WallSeconds() - t0;
        expected += frames.size();
        if (!facade.WaitFor(expected)) {
            state.SkipWithError("frames lost");
            break;
        }
    }
    return expected - start;
}

}  // namespace qbx::bench

#endif
