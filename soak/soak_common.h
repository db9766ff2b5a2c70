#ifndef QBX_SOAK_SOAK_COMMON_H
#define QBX_SOAK_SOAK_COMMON_H

// What the parts of the soak program share: its options, a seeded random
// source per thread, a stop flag with deadline waits, counters and the
// resident memory of the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace qbx::soak {

struct Options {
    double seconds = 30;
    uint32_t seed = 1;
    int pairs = 2;              // PeliCAN sender/receiver board pairs
    int demos = 3;              // simulated devices
    int threads = 4;            // application threads on the simulated devices
    int burst = 4;              // frames each PeliCAN sender sends per millisecond at most
    double maxGrowthMb = 64;    // resident memory growth allowed after warm-up
};

// Parses the command line; false with a message on stderr.
bool ParseOptions(int argc, char** argv, Options* options);

// A random source of its own for each thread, derived from the run's seed.
class Random {
public:
    Random(uint32_t seed, uint32_t stream) : engine_(seed * 2654435761u + stream) {}
    uint32_t Below(uint32_t bound) { return std::uniform_int_distribution<uint32_t>(0, bound - 1)(engine_); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }

private:
    std::mt19937 engine_;
};

// Set once when the run ends; waits end early then.
class StopFlag {
public:
    void Set();
    bool IsSet() const { return set_.load(std::memory_order_acquire); }
    // Waits up to `duration`; true when stopped meanwhile.
    bool WaitFor(std::chrono::milliseconds duration);

private:
    std::atomic<bool> set_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Named operation counters, safe from any thread.
class Counters {
public:
    void Add(const std::string& name, uint64_t n = 1);
    uint64_t Get(const std::string& name) const;
    std::map<std::string, uint64_t> Snapshot() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, uint64_t> counts_;
};

// Resident memory of this process in MB (from /proc/self/statm), or -1.
double ResidentMb();

}  // namespace qbx::soak

#endif
