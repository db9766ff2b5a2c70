/*
 * Runs a thread that sleeps in epoll on a port and an eventfd, and signals the caller's condition
 * variable when bytes wait. Start builds the State and launches Run; SetTarget and the destructor
 * change the State and then write to the eventfd so that Run looks again. The State is shared by
 * the notifier and the thread, and the last owner closes the descriptors. A change is announced
 * through the atomics before any waiting, which makes Notify let go of a caller's mutex it cannot
 * get.
 */
#include "event_notifier.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qbx::usb {

namespace {

constexpr long kLockSliceNs = 20 * 1000 * 1000;   // re-check for stop every 20 ms
constexpr long kNsPerSecond = 1000 * 1000 * 1000;
constexpr int kStopWaitMs = 2000;
constexpr int kWakeSlot = 0;
constexpr int kPortSlot = 1;

// pthread_mutex_timedlock takes an absolute CLOCK_REALTIME time and rejects a tv_nsec of a full
// second or more, hence the carry: 990,000,000 plus 20,000,000 becomes one second more and
// 10,000,000.
timespec DeadlineAfter(long nanoseconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec += nanoseconds;
    now.tv_sec += now.tv_nsec / kNsPerSecond;
    now.tv_nsec %= kNsPerSecond;
    return now;
}

}  // namespace

struct EventNotifier::State {
    int port = -1;
    int wake = -1;   // eventfd: stop, or the target changed
    int poller = -1;
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> targetChanges{0};

    std::mutex targetMutex;            // held while the caller's event is signalled
    EVENT_HANDLE* event = nullptr;
    DWORD mask = 0;

    std::mutex exitMutex;
    std::condition_variable exitSignal;
    bool exited = false;

    ~State() {
        // Start may give up with some descriptors still negative, so those are skipped.
        for (int descriptor : {port, wake, poller}) {
            if (descriptor >= 0) {
                close(descriptor);
            }
        }
    }

    // Locks the caller's mutex in slices, giving up when a stop or a new
    // target is asked for.
    bool LockEvent(EVENT_HANDLE* target, unsigned changes) {
        for (;;) {
            const timespec deadline = DeadlineAfter(kLockSliceNs);
            const int result = pthread_mutex_timedlock(&target->eMutex, &deadline);
            if (result == 0) {
                return true;
            }
            // A timeout alone leads to another try. Any other error means that the mutex is not
            // held, so the caller must not unlock it.
            if (result != ETIMEDOUT || stopping.load() || targetChanges.load() != changes) {
                return false;
            }
        }
    }

    void Notify() {
        // Read before targetMutex is taken. If SetTarget adds its count later, LockEvent sees the
        // difference after its current slice and gives up, which frees targetMutex for SetTarget.
        const unsigned changes = targetChanges.load();
        std::lock_guard<std::mutex> lock(targetMutex);
        if (stopping.load() || event == nullptr || (mask & FT_EVENT_RXCHAR) == 0 || !LockEvent(event, changes)) {
            return;
        }
        // Set under the caller's mutex, so a waiter that tests iVar before sleeping cannot miss
        // the signal.
        event->iVar = 1;
        pthread_cond_signal(&event->eCondVar);
        pthread_mutex_unlock(&event->eMutex);
    }

    void Wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = write(wake, &one, sizeof one);
    }

    // Reading resets the eventfd to 0, so several wakes merge into one. Without it the
    // level-triggered wake slot would be reported again at once.
    void Drain() const {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = read(wake, &count, sizeof count);
    }

    bool BytesWaiting() const {
        int count = 0;
        return ioctl(port, FIONREAD, &count) == 0 && count > 0;
    }

    void Run() {
        bool watchingPort = true;
        while (!stopping.load()) {
            epoll_event ready{};
            // There is no timeout, so a stop or a new target is noticed through Wake.
            const int n = epoll_wait(poller, &ready, 1, -1);
            if (n < 0 && errno != EINTR) {
                break;
            }
            if (n <= 0) {
                continue;
            }
            if (ready.data.u32 == kWakeSlot) {
                Drain();   // stop, or a new target that should hear of bytes already waiting
                if (!stopping.load() && BytesWaiting()) {
                    Notify();
                }
                continue;
            }
            const bool hungUp = (ready.events & (EPOLLHUP | EPOLLERR)) != 0;
            if (hungUp || BytesWaiting()) {
                Notify();   // after a hang-up the reader learns of it by reading
            }
            // A hung-up port is removed from the poller so that it raises no more events. The
            // thread stays for the wake slot until it is told to stop.
            if (hungUp && watchingPort) {
                epoll_ctl(poller, EPOLL_CTL_DEL, port, nullptr);
                watchingPort = false;
            }
        }
        // Reached after a poll error too, so the destructor need not wait out its limit.
        std::lock_guard<std::mutex> lock(exitMutex);
        exited = true;
        exitSignal.notify_all();
    }
};

namespace {

bool Watch(int poller, int descriptor, uint32_t events, uint32_t slot) {
    epoll_event entry{};
    entry.events = events;
    entry.data.u32 = slot;
    return epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &entry) == 0;
}

}  // namespace

std::unique_ptr<EventNotifier> EventNotifier::Start(int portDescriptor, FT_STATUS& status) {
    auto state = std::make_shared<State>();
    // The duplicate stays valid when the port's own descriptor is closed, so the thread never
    // polls a number reused for something else.
    state->port = fcntl(portDescriptor, F_DUPFD_CLOEXEC, 0);
    state->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state->poller = epoll_create1(EPOLL_CLOEXEC);
    if (state->port < 0 || state->wake < 0 || state->poller < 0 ||
        !Watch(state->poller, state->wake, EPOLLIN, kWakeSlot) ||
        !Watch(state->poller, state->port, EPOLLIN | EPOLLET, kPortSlot)) {
        status = FT_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    try {
        // Plain new, because make_unique cannot reach the private constructor. If the thread
        // cannot be created, the destructor finds it not joinable and returns early.
        auto notifier = std::unique_ptr<EventNotifier>(new EventNotifier(state));
        notifier->thread_ = std::thread([state] { state->Run(); });
        status = FT_OK;
        return notifier;
    } catch (const std::exception&) {
        status = FT_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
}

EventNotifier::EventNotifier(std::shared_ptr<State> state) : state_(std::move(state)) {}

EventNotifier::~EventNotifier() {
    if (!thread_.joinable()) {
        return;
    }
    // The flag is set before the wake, so the woken thread finds it.
    state_->stopping.store(true);
    state_->targetChanges.fetch_add(1);
    state_->Wake();
    bool exited = false;
    {
        // The predicate covers a thread that ended before this wait began.
        std::unique_lock<std::mutex> lock(state_->exitMutex);
        exited = state_->exitSignal.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                             [this] { return state_->exited; });
    }
    if (exited) {
        thread_.join();
    } else {
        // Not ended in time (it gives up the caller's mutex within a slice,
        // so this is a guard): it sees the stop flag before any further
        // signal and ends by itself; it owns the state.
        thread_.detach();
    }
}

void EventNotifier::SetTarget(DWORD mask, EVENT_HANDLE* event) {
    // Counted before the lock: Notify may hold targetMutex while waiting for the caller's mutex,
    // and this makes it give up.
    state_->targetChanges.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(state_->targetMutex);
        state_->mask = mask;
        state_->event = event;
    }
    // Edge triggering does not repeat bytes that arrived earlier, so this wake makes Run check for
    // them on behalf of the new event.
    state_->Wake();
}

}  // namespace qbx::usb
