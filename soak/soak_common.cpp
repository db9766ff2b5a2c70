/*
 * Parses the run's options and supplies the stop flag, counters and memory reading that its
 * threads share. Each option must be followed by its number, and options left out keep the values
 * already in the struct. StopFlag and Counters each guard their state with a mutex of their own;
 * the flag can also be read without it.
 */
#include "soak_common.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

namespace qbx::soak {

namespace {

bool NumberArgument(const char* text, double* value) {
    char* end = nullptr;
    const double parsed = std::strtod(text, &end);
    // "5x" fails because parsing stops at the x, and the negated comparison turns away NaN as well
    // as negative numbers.
    if (!text[0] || *end != '\0' || !(parsed >= 0)) return false;
    *value = parsed;
    return true;
}

}  // namespace

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        double value = 0;
        if (i + 1 >= argc || !NumberArgument(argv[i + 1], &value)) {
            std::fprintf(stderr, "qbx_soak: %s needs a number\n", name.c_str());
            return false;
        }
        ++i;
        if (name == "--seconds") options->seconds = value;
        else if (name == "--seed") options->seed = uint32_t(value);
        else if (name == "--pairs") options->pairs = int(value);
        else if (name == "--demos") options->demos = int(value);
        else if (name == "--threads") options->threads = int(value);
        else if (name == "--burst") options->burst = int(value);
        else if (name == "--max-growth-mb") options->maxGrowthMb = value;
        else {
            std::fprintf(stderr,
                         "usage: qbx_soak [--seconds S] [--seed N] [--pairs N] [--demos N] [--threads N] "
                         "[--burst N] [--max-growth-mb M]\n");
            return false;
        }
    }
    if (options->demos < 1 || options->threads < 1 || options->burst < 1) {
        std::fprintf(stderr, "qbx_soak: at least one simulated device, one thread and a burst of one\n");
        return false;
    }
    return true;
}

void StopFlag::Set() {
    {
        // Changing the flag under the mutex keeps a waiter from checking it, missing the
        // notification and then sleeping its full duration.
        std::lock_guard<std::mutex> lock(mutex_);
        set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
}

bool StopFlag::WaitFor(std::chrono::milliseconds duration) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, duration, [this] { return IsSet(); });
}

void Counters::Add(const std::string& name, uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    counts_[name] += n;
}

uint64_t Counters::Get(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looking up with find leaves the map unchanged, so an uncounted name reads as 0 without
    // appearing in Snapshot.
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
}

std::map<std::string, uint64_t> Counters::Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
}

double ResidentMb() {
    std::ifstream statm("/proc/self/statm");
    // The first two fields count pages, not bytes: 25600 resident pages of 4096 bytes give 100 MB.
    long pages = 0, resident = 0;
    if (!(statm >> pages >> resident)) return -1;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace qbx::soak
