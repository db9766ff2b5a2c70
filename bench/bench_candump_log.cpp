// Candump log lines written and read per second by the log module, against
// python-can's CanutilsLogWriter and CanutilsLogReader on the same lines in the
// same run (python runs as a child; its half is skipped with a message when
// python-can is missing). The target: ten times python-can or more.
//
// Replay: the time per line of a whole replay (reading the log and sending
// every frame, without timing, to a target that takes them) when every line
// names another interface, and the peak heap a replay holds for logs of
// growing length (counted by this program's operator new).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "child_process.h"
#include "log/candump_log.h"
#include "replay.h"

// ---- heap accounting: bytes live now and the most live since the last reset

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// Each block carries its size in front of it, so that delete knows it.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    size_t now = liveBytes.fetch_add(size) + size;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

void Release(void* pointer) {
    if (!pointer) return;
    void* block = static_cast<char*>(pointer) - kHeader;
    liveBytes.fetch_sub(*static_cast<size_t*>(block));
    std::free(block);
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* pointer) noexcept { Release(pointer); }
void operator delete[](void* pointer) noexcept { Release(pointer); }
void operator delete(void* pointer, size_t) noexcept { Release(pointer); }
void operator delete[](void* pointer, size_t) noexcept { Release(pointer); }


namespace {

using qbx::log::LogFrame;

constexpr size_t kLines = 100000;
// These names must equal the registered function names, because PrintComparison looks rates up by
// run.benchmark_name(). An Arg or UseRealTime on the registration would add a suffix to that name,
// and the lookup would then give 0.
constexpr char kWriteBenchmark[] = "CandumpWrite";
constexpr char kReadBenchmark[] = "CandumpRead";
constexpr char kRateCounter[] = "lines_per_s";
constexpr int kPythonWithoutCan = 3;

// A mix like a real bus: standard and extended frames of 0 to 8 bytes, a few
// remote frames, times 250 us apart.
std::vector<LogFrame> MakeFrames() {
    std::vector<LogFrame> frames(kLines);
    for (size_t i = 0; i < kLines; ++i) {
        LogFrame& f = frames[i];
        uint64_t micros = 1700000000ull * 1000000 + i * 250;
        f.time = {static_cast<int64_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000)};
        f.ext = i % 3 == 0;
        f.id = static_cast<uint32_t>(f.ext ? (i * 2654435761u) & 0x1FFFFFFF : (i * 7u) & 0x7FF);
        f.rtr = i % 50 == 0;
        f.dlc = static_cast<uint8_t>(i % 9);
        for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i * 31 + b);
    }
    return frames;
}

const std::vector<LogFrame>& Frames() {
    static const std::vector<LogFrame> frames = MakeFrames();
    return frames;
}

std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qbx_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Writes from the file's current position and leaves the file open, so callers rewind and close
// it. The result of Flush is the return value, so a failure that shows only there still counts.
bool WriteAll(std::FILE* file) {
    qbx::log::CandumpLogWriter writer(file, "bench0");
    for (const LogFrame& frame : Frames())
        if (!writer.Write(frame)) return false;
    return writer.Flush();
}

void CandumpWrite(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    if (!file) return state.SkipWithError("no temporary file");
    for (auto _ : state) {
        // Each pass overwrites the previous one, so the file stays one log long however many
        // iterations run.
        std::rewind(file);
        if (!WriteAll(file)) return state.SkipWithError("writing failed");
    }
    std::fclose(file);
    state.counters[kRateCounter] =
        benchmark::Counter(static_cast<double>(state.iterations() * kLines), benchmark::Counter::kIsRate);
}

void CandumpRead(benchmark::State& state) {
    std::FILE* file = std::tmpfile();
    if (!file || !WriteAll(file)) return state.SkipWithError("no temporary file");
    size_t frames = 0;
    for (auto _ : state) {
        // WriteAll left the position at the end of the file, and each pass ends there too; without
        // the rewind the reader would find no lines.
        std::rewind(file);
        qbx::log::CandumpLogReader reader(file);
        qbx::log::LogEntry entry;
        while (reader.Next(&entry)) frames += entry.kind == qbx::log::LineKind::kFrame;
        benchmark::DoNotOptimize(frames);
    }
    std::fclose(file);
    // The count runs over all passes. A line read as another kind than kFrame is missing from it,
    // so a reader that is fast but wrong reports an error and no rate.
    if (frames != state.iterations() * kLines) return state.SkipWithError("lines lost");
    state.counters[kRateCounter] =
        benchmark::Counter(static_cast<double>(state.iterations() * kLines), benchmark::Counter::kIsRate);
}

BENCHMARK(CandumpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(CandumpRead)->Unit(benchmark::kMillisecond);

// ---- replay ---------------------------------------------------------------------

// Takes every frame, sends nothing.
class NullTarget : public qbx::tool::ReplayTarget {
public:
    long Send(const LogFrame&) override { return 0; }
};

class NullPacer : public qbx::tool::ReplayPacer {
public:
    void Start() override {}
    bool WaitUntil(std::chrono::microseconds) override { return true; }
    bool Stopped() override { return false; }
};

// `lines` frames; interface "if0" for the first, then "if<i>" for line i when
// `distinctNames`, else "if0" throughout.
std::FILE* ReplayLog(size_t lines, bool distinctNames) {
    std::FILE* file = std::tmpfile();
    if (!file) return nullptr;
    char line[qbx::log::candump::kMaxWrittenLine];
    const std::vector<LogFrame>& frames = Frames();
    for (size_t i = 0; i < lines; ++i) {
        std::string name = "if" + std::to_string(distinctNames ? i : 0);
        size_t n = qbx::log::FormatCandumpLine(frames[i % frames.size()], name, line, sizeof line);
        if (n == 0 || std::fwrite(line, 1, n, file) != n) {
            std::fclose(file);
            return nullptr;
        }
    }
    std::fflush(file);
    return file;
}

// A whole replay of interface "if0" of `file`, back to back; the frames sent.
uint64_t ReplayWhole(std::FILE* file) {
    std::rewind(file);
    qbx::tool::LogScan scan;
    std::vector<std::string> problems;
    std::string error;
    if (!qbx::tool::ScanReplayLog(file, "bench.log", "if0", &scan, &problems, &error)) return 0;
    qbx::tool::ReplayOptions options;
    options.timing = false;
    NullTarget target;
    NullPacer pacer;
    return qbx::tool::ReplayFrames(file, scan, options, target, pacer, {}).sent;
}

void RunReplay(benchmark::State& state, bool distinctNames, uint64_t expectedSent) {
    const size_t lines = static_cast<size_t>(state.range(0));
    std::FILE* file = ReplayLog(lines, distinctNames);
    if (!file) return state.SkipWithError("no temporary file");
    size_t peak = 0;
    for (auto _ : state) {
        size_t before = liveBytes.load();
        peakBytes.store(before);
        uint64_t sent = ReplayWhole(file);
        peak = std::max(peak, peakBytes.load() - before);
        if (sent != expectedSent) {
            std::fclose(file);
            return state.SkipWithError("frames lost");
        }
    }
    std::fclose(file);
    state.counters["s_per_line"] = benchmark::Counter(static_cast<double>(state.iterations() * lines),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["peak_heap_bytes"] = static_cast<double>(peak);
}

// Every line names another interface: only the first line's frame is sent.
void ReplayDistinctNames(benchmark::State& state) { RunReplay(state, true, 1); }
// One interface: every frame is sent.
void ReplayHeap(benchmark::State& state) {
    RunReplay(state, false, static_cast<uint64_t>(state.range(0)));
}

BENCHMARK(ReplayDistinctNames)->Arg(1000)->Arg(10000)->Arg(80000)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayHeap)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// The console report, keeping each benchmark's lines per second.
class RateReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find(kRateCounter);
            if (it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> rates;
};

struct PythonRates {
    bool measured = false;
    double write = 0;
    double read = 0;
};

// python-can on the bench's own lines. Debian's python3-can belongs to the
// system python, which may not be the first python3 in PATH.
PythonRates MeasurePython() {
    PythonRates rates;
    const std::string source = TempPath("source.log"), target = TempPath("python.log");
    std::FILE* file = std::fopen(source.c_str(), "wb");
    bool written = file && WriteAll(file);
    // Closing hands the buffered lines to the system before the child opens the file by name.
    if (file) std::fclose(file);
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        // Stays -1 when the source could not be written, so the check below fails without a child
        // being started.
        int status = -1;
        std::string out = written ? qbx::bench::RunChild({python, QBX_BENCH_PYTHON_SCRIPT, source, target}, &status) : "";
        // The script must print the line count, then the write and read rates. A count other than
        // 100,000 is rejected, since its rates would cover different work.
        unsigned long lines = 0;
        if (status == 0 && std::sscanf(out.c_str(), "%lu %lf %lf", &lines, &rates.write, &rates.read) == 3 &&
            lines == kLines) {
            rates.measured = true;
            break;
        }
    }
    std::remove(source.c_str());
    std::remove(target.c_str());
    return rates;
}

void PrintComparison(const std::map<std::string, double>& ours, const PythonRates& python) {
    auto rate = [&](const char* name) {
        auto it = ours.find(name);
        // A benchmark filtered out on the command line has no rate and shows as 0, which also
        // misses the target.
        return it == ours.end() ? 0.0 : it->second;
    };
    double write = rate(kWriteBenchmark), read = rate(kReadBenchmark);
    std::printf("\ncandump log lines per second (%zu lines)\n", kLines);
    std::printf("  %-6s %14s %14s\n", "", "qbx log module", "python-can");
    if (!python.measured) {
        std::printf("  write  %14.0f %14s\n  read   %14.0f %14s\n", write, "-", read, "-");
        std::printf("python-can not measured: python3 with python-can (Debian's python3-can) is not installed\n");
        return;
    }
    std::printf("  write  %14.0f %14.0f   %.1f x python-can\n", write, python.write, write / python.write);
    std::printf("  read   %14.0f %14.0f   %.1f x python-can\n", read, python.read, read / python.read);
    const double kTarget = 10.0;
    bool met = write >= kTarget * python.write && read >= kTarget * python.read;
    std::printf("target of %.0f x python-can: %s\n", kTarget, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The child starts only after the benchmarks have finished, so it takes no CPU time from them.
    PrintComparison(reporter.rates, MeasurePython());
    benchmark::Shutdown();
    return 0;
}
