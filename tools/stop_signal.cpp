// The stop flag of long-running commands and the waits that poll it.
#include "stop_signal.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace qbx::tool {

namespace {

using Clock = std::chrono::steady_clock;

// Short enough that Ctrl-C feels immediate, long enough to cost nothing.
constexpr std::chrono::milliseconds kPollInterval(50);

std::atomic<int> stopSignal{0};
std::atomic<int64_t> firstStopNs{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handler needs a lock-free time");

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The first signal asks for a clean end. One within kSameStopWindow of it is
// ignored; a later one ends the program the default way, in case the clean
// ending hangs. True when the signal ends the program at once.
bool TakeStopSignal(int signalNumber) {
    int64_t now = NowNs();
    int64_t expected = 0;
    if (firstStopNs.compare_exchange_strong(expected, now)) {
        stopSignal.store(signalNumber);
        return false;
    }
    return EndsAtOnce(expected, now);
}

#ifdef _WIN32
// Windows runs the handler on a thread of its own. (The steady clock reads
// QueryPerformanceCounter, which may be called there.)
extern "C" void OnStopSignal(int signalNumber) {
    if (!TakeStopSignal(signalNumber)) return;
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

void WatchStopSignals() {
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}
#else
// The stop signals are blocked in every thread and taken by one thread that
// waits for them. A process-directed signal would otherwise go to any thread,
// a driver's among them, where a handler may not run until that thread wakes.
void WatchStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started from here on (the library's) inherit the mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::thread([stopSignals] {
        for (;;) {
            int signalNumber = 0;
            if (sigwait(&stopSignals, &signalNumber) != 0 || !TakeStopSignal(signalNumber)) continue;
            // Ends the program as the signal's default action would.
            std::signal(signalNumber, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signalNumber);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            std::raise(signalNumber);
        }
    }).detach();
}
#endif

// Sleeps in steps of kPollInterval until `deadline`; true when stopped first.
bool WaitUntil(Clock::time_point deadline, bool limited) {
    while (!StopRequested()) {
        if (!limited) {
            std::this_thread::sleep_for(kPollInterval);
            continue;
        }
        Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, deadline - now));
    }
    return true;
}

}  // namespace

bool EndsAtOnce(int64_t firstStopNs, int64_t nowNs) {
    return nowNs - firstStopNs >= std::chrono::duration_cast<std::chrono::nanoseconds>(kSameStopWindow).count();
}

void InstallStopHandlers() {
    static std::once_flag installed;
    std::call_once(installed, WatchStopSignals);
}

bool StopRequested() { return stopSignal.load() != 0; }

void RequestStop() {
    constexpr int kStopFromProgram = -1;   // no signal number
    int expected = 0;
    stopSignal.compare_exchange_strong(expected, kStopFromProgram);
}

void IgnoreBrokenPipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

bool WaitForStop(double seconds) {
    bool limited = seconds > 0;
    Clock::time_point deadline = Clock::now();
    if (limited)
        deadline += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return WaitUntil(deadline, limited);
}

bool SleepUntilUnlessStopped(Clock::time_point deadline) { return !WaitUntil(deadline, true); }

bool SleepUnlessStopped(uint32_t milliseconds) {
    return !WaitUntil(Clock::now() + std::chrono::milliseconds(milliseconds), true);
}

}  // namespace qbx::tool
