// qbx_soak: emulated PeliCAN boards and simulated devices under a random mix
// of every operation for a set time, with a deterministic seed.
//
//   qbx_soak [--seconds S] [--seed N] [--pairs N] [--demos N] [--threads N] [--burst N]
//            [--max-growth-mb M]
//
// Exit status: 0 when every promised frame arrived in order and the resident
// memory grew by at most M MB after the warm-up; 1 on lost or reordered
// frames, 2 on memory growth, 3 when a device did not start, 4 when a device
// stopped by a hook answered a call other than with -6, 64 on bad options. A sanitizer report ends the run with the sanitizer's own status.
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/config_store.h"
#include "soak_common.h"
#include "soak_demo.h"
#include "soak_overrun.h"
#include "soak_pcan.h"
#include "soak_stop.h"

namespace {

using namespace qbx::soak;

constexpr int kExitLost = 1;
constexpr int kExitMemory = 2;
constexpr int kExitStart = 3;
constexpr int kExitStoppedAnswered = 4;
constexpr int kExitUsage = 64;

void PrintCounters(const Counters& counters) {
    for (const auto& [name, count] : counters.Snapshot()) {
        std::printf("  %-26s %12llu\n", name.c_str(), (unsigned long long)count);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) return kExitUsage;
    qbx::config::InstallStore(qbx::config::Store());   // only the soak's own lists
    const double startMb = ResidentMb();
    std::printf("qbx_soak: %.0f s, seed %u, %d board pairs, %d simulated devices, %d threads\n",
                options.seconds, options.seed, options.pairs, options.demos, options.threads);

    Counters counters;
    StopFlag stop;
    std::vector<std::unique_ptr<DeliveryPair>> pairs;
    for (int i = 0; i < options.pairs; ++i) {
        pairs.push_back(std::make_unique<DeliveryPair>(i, options, counters));
        if (!pairs.back()->Start(stop)) {
            std::fprintf(stderr, "qbx_soak: board pair %d did not start\n", i);
            stop.Set();
            return kExitStart;
        }
    }
    DemoChaos demos(options, counters);
    demos.Start(stop);
    OverrunSoak overrun(options, counters);
    if (!overrun.Start(stop)) {
        std::fprintf(stderr, "qbx_soak: the overrun board did not start\n");
        stop.Set();
        return kExitStart;
    }
    StopChaos stops(options, counters);
    if (!stops.Start(stop)) {
        std::fprintf(stderr, "qbx_soak: a board or adapter for the stop cycles could not be made\n");
        stop.Set();
        return kExitStart;
    }

    // Memory is compared from the end of the warm-up (a tenth of the run, at
    // least a second), when pools and queues have reached their working size.
    const auto total = std::chrono::milliseconds(long(options.seconds * 1000));
    const auto warmUp = std::max(std::chrono::milliseconds(1000), total / 10);
    StopFlag timer;
    timer.WaitFor(std::min(warmUp, total));
    const double warmMb = ResidentMb();
    if (total > warmUp) timer.WaitFor(total - warmUp);
    stop.Set();

    demos.Finish();
    overrun.Finish();
    stops.Finish();
    bool kept = overrun.Report();
    uint64_t sent = 0, received = 0;
    for (auto& pair : pairs) {
        pair->Finish();
        kept = pair->Report() && kept;
        sent += pair->Sent();
        received += pair->Received();
    }
    pairs.clear();
    const bool stopsClean = stops.Report();
    const double endMb = ResidentMb();

    std::printf("operations and hook actions:\n");
    PrintCounters(counters);
    std::printf("pcan frames: %llu sent, %llu received\n", (unsigned long long)sent, (unsigned long long)received);
    std::printf("resident memory: %.1f MB at start, %.1f MB after warm-up, %.1f MB at the end (growth %.1f MB, "
                "allowed %.1f MB)\n",
                startMb, warmMb, endMb, endMb - warmMb, options.maxGrowthMb);
    if (!kept) {
        std::printf("qbx_soak: FAILED: frames lost where delivery is promised\n");
        return kExitLost;
    }
    if (!stopsClean) {
        std::printf("qbx_soak: FAILED: a stopped device answered\n");
        return kExitStoppedAnswered;
    }
    if (endMb - warmMb > options.maxGrowthMb) {
        std::printf("qbx_soak: FAILED: memory grew beyond the bound\n");
        return kExitMemory;
    }
    std::printf("qbx_soak: passed\n");
    return 0;
}
