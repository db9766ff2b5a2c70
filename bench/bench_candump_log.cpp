// Candump log lines written and read per second by the log module, against
// python-can's CanutilsLogWriter and CanutilsLogReader on the same lines in the
// same run (python runs as a child; its half is skipped with a message when
// python-can is missing). The target: ten times python-can or more.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "log/candump_log.h"


namespace {

using qbx::log::LogFrame;

constexpr size_t kLines = 100000;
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
        std::rewind(file);
        qbx::log::CandumpLogReader reader(file);
        qbx::log::LogEntry entry;
        while (reader.Next(&entry)) frames += entry.kind == qbx::log::LineKind::kFrame;
        benchmark::DoNotOptimize(frames);
    }
    std::fclose(file);
    if (frames != state.iterations() * kLines) return state.SkipWithError("lines lost");
    state.counters[kRateCounter] =
        benchmark::Counter(static_cast<double>(state.iterations() * kLines), benchmark::Counter::kIsRate);
}

BENCHMARK(CandumpWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(CandumpRead)->Unit(benchmark::kMillisecond);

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
    if (file) std::fclose(file);
    for (const char* python : {"/usr/bin/python3", "python3"}) {
        int status = -1;
        std::string out = written ? qbx::bench::RunChild({python, QBX_BENCH_PYTHON_SCRIPT, source, target}, &status) : "";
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
    PrintComparison(reporter.rates, MeasurePython());
    benchmark::Shutdown();
    return 0;
}
