// The multicast bus against python-can's udp_multicast interface, in the same
// run (python's half is skipped with a message when python-can is missing):
// frames per second and CPU per frame from one multicast bus to another over
// python-can's IPv4 group, each bus with its own sockets as in two processes
// (both ends live in this process, so the CPU counts sender and receiver).
// The sender keeps at most kWindow frames in flight, so none is lost to a full
// socket buffer; frames lost anyway are counted.
//
// Runs only in a network namespace of its own with the loopback alone: started
// elsewhere it starts itself again through scripts/in-netns.sh.
#include <benchmark/benchmark.h>

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "installed/multicast_bus.h"
#include "multicast/isolated_network.h"
#include "test_node.h"
#include "virtual_bus.h"

namespace {

using qbx::emu::CanFrame;
using qbx::emu::MulticastBus;
using qbx::emu::TestNode;
using qbx::emu::VirtualBus;

constexpr uint16_t kMacro500k = 0x1C00;
constexpr size_t kBatch = 2000;   // frames per iteration
constexpr size_t kWindow = 64;    // frames in flight at most
constexpr auto kWait = std::chrono::seconds(2);
constexpr size_t kPacedFrames = 40000;   // per paced run

double ProcessCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Two in-process buses joined over the IPv4 group, a sending node on one and
// a counting node on the other: frames cross the multicast bus between them.
struct TwoBuses {
    TwoBuses(const char* nameA, const char* nameB)
        : busA(VirtualBus::Get(nameA)), busB(VirtualBus::Get(nameB)), sender(busA, kMacro500k), receiver(busB, kMacro500k) {
        receiver.SetCountOnly(true);
        a = MulticastBus::Open(busA, MulticastBus::Family::kIpv4, 0, &problem);
        b = MulticastBus::Open(busB, MulticastBus::Family::kIpv4, 0, &problem);
    }
    // False (and the benchmark skipped with the reason) when a bus cannot be set up.
    bool Ready(benchmark::State& state) {
        if (a && b) return true;
        state.SkipWithError(("the multicast bus cannot be set up: " + problem).c_str());
        return false;
    }

    std::shared_ptr<VirtualBus> busA, busB;
    TestNode sender, receiver;
    std::string problem;
    std::unique_ptr<MulticastBus> a, b;
};

void BM_MulticastTransfer(benchmark::State& state) {
    TwoBuses buses("bench_mc_a", "bench_mc_b");
    if (!buses.Ready(state)) return;
    TestNode& sender = buses.sender;
    TestNode& receiver = buses.receiver;
    CanFrame frame;
    frame.id = 0x123;
    frame.dlc = 8;
    size_t sent = 0, lost = 0;
    double cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const double cpuBefore = ProcessCpuNs();
        const size_t target = sent + kBatch;
        while (sent < target) {
            if (sent - receiver.FrameCount() - lost >= kWindow &&
                !receiver.WaitForFrames(sent - lost - kWindow / 2, kWait)) {
                lost = sent - receiver.FrameCount();   // datagrams that never came
            }
            frame.data[0] = uint8_t(sent);
            sender.Send(frame);
            ++sent;
        }
        if (!receiver.WaitForFrames(sent - lost, kWait)) lost = sent - receiver.FrameCount();
        cpu += ProcessCpuNs() - cpuBefore;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["frames_per_s"] = double(receiver.FrameCount()) / seconds;
    state.counters["cpu_ns_per_frame"] = cpu / double(sent);
    state.counters["lost"] = double(sent - receiver.FrameCount());
    state.SetItemsProcessed(int64_t(sent));
}
BENCHMARK(BM_MulticastTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The loss-free rate: frames sent at a fixed rate (in steps of 16, no window)
// from one bus to the other; every frame must arrive.
void BM_MulticastPaced(benchmark::State& state) {
    const double rate = double(state.range(0));
    TwoBuses buses("bench_mc_paced_a", "bench_mc_paced_b");
    if (!buses.Ready(state)) return;
    TestNode& sender = buses.sender;
    TestNode& receiver = buses.receiver;
    constexpr size_t kStep = 16;
    CanFrame frame;
    frame.id = 0x321;
    frame.dlc = 8;
    size_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kPacedFrames; i += kStep) {
            std::this_thread::sleep_until(start + std::chrono::duration<double>(double(sent) / rate));
            for (size_t j = 0; j < kStep; ++j, ++sent) {
                frame.data[0] = uint8_t(sent);
                sender.Send(frame);
            }
        }
    }
    receiver.WaitForFrames(sent, kWait);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["frames_per_s"] = double(receiver.FrameCount()) / seconds;
    state.counters["lost"] = double(sent - receiver.FrameCount());
}
BENCHMARK(BM_MulticastPaced)->Arg(50000)->Arg(100000)->Arg(200000)->Arg(400000)->Iterations(1)->Unit(benchmark::kMillisecond)
    ->UseRealTime();

class KeepingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.benchmark_name().find("BM_MulticastTransfer") == std::string::npos) continue;
            for (const auto& c : run.counters) counters[c.first] = c.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> counters;
};

void PrintComparison(const KeepingReporter& ours) {
    double fps = 0, cpuNs = 0, lost = 0;
    int status = -1;
    const std::string out = qbx::bench::RunChild({"/usr/bin/python3", QBX_BENCH_MULTICAST_SCRIPT, std::to_string(kBatch),
                                                  std::to_string(kWindow)},
                                                 &status);
    const bool measured = status == 0 && std::sscanf(out.c_str(), "%lf %lf %lf", &fps, &cpuNs, &lost) == 3;
    std::printf("\nmulticast bus against python-can's udp_multicast (same run, one sender, window %zu)\n", kWindow);
    std::printf("  %-26s %14s %14s\n", "", "qbxl2", "python-can");
    if (!measured) {
        std::printf("  frames/s                   %14.0f\n", ours.counters.at("frames_per_s"));
        std::printf("  CPU ns per frame           %14.0f\n", ours.counters.at("cpu_ns_per_frame"));
        std::printf("python-can not measured: /usr/bin/python3 with python3-can and python3-msgpack is missing\n");
        return;
    }
    std::printf("  frames/s                   %14.0f %14.0f   %.1f x python-can\n", ours.counters.at("frames_per_s"), fps,
                ours.counters.at("frames_per_s") / fps);
    std::printf("  CPU ns per frame           %14.0f %14.0f   %.2f of python-can\n",
                ours.counters.at("cpu_ns_per_frame"), cpuNs, ours.counters.at("cpu_ns_per_frame") / cpuNs);
    std::printf("  frames lost                %14.0f %14.0f\n", ours.counters.at("lost"), lost);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string why = qbx::test::NotIsolated();
    if (!why.empty() && std::getenv("QBX_NETNS_PROBLEM") == nullptr) {
        std::vector<char*> again = {const_cast<char*>(QBX_BENCH_IN_NETNS)};
        for (int i = 0; i < argc; ++i) again.push_back(argv[i]);
        again.push_back(nullptr);
        execv(QBX_BENCH_IN_NETNS, again.data());
    }
    if (!why.empty()) {
        std::printf("bench_multicast skipped: %s\n", why.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.counters.count("frames_per_s") != 0) PrintComparison(reporter);
    return 0;
}
