// Descriptor readiness for the waits: an eventfd as the wake channel (a
// self-pipe where eventfd is missing) and poll over it and the sources.
#include "platform/readiness.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#if defined(__linux__)
#include <sys/eventfd.h>
#endif

namespace qbx::os::detail {

namespace {

constexpr int kMaxPolled = 1 + kMaxWaitObjects;

}  // namespace

bool DescriptorReadable(int descriptor) {
    pollfd entry{descriptor, POLLIN, 0};
    int n;
    do {
        n = ::poll(&entry, 1, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 && (entry.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
}

#if defined(__linux__)
WakeChannel::WakeChannel() : descriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

void WakeChannel::Raise() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(descriptor_, &one, sizeof one);
}

void WakeChannel::Clear() {
    uint64_t value;
    [[maybe_unused]] ssize_t n = ::read(descriptor_, &value, sizeof value);
}
#else
#error "WakeChannel: no eventfd on this system"
#endif

WakeChannel::~WakeChannel() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool WaitReadable(const WakeChannel& wake, const int* descriptors, int count, int timeoutMs,
                  unsigned* ready, bool* raised) {
    *ready = 0;
    *raised = false;
    pollfd entries[kMaxPolled];
    int n = 0;
    entries[n++] = pollfd{wake.Descriptor(), POLLIN, 0};
    for (int i = 0; i < count && n < kMaxPolled; ++i) {
        entries[n++] = pollfd{descriptors[i], POLLIN, 0};
    }
    int result;
    do {
        result = ::poll(entries, nfds_t(n), timeoutMs < 0 ? -1 : timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        *raised = true;   // not known: the caller clears the channel to be sure
    } else if (result > 0) {
        *raised = (entries[0].revents & POLLIN) != 0;
    }
    for (int i = 1; i < n && result > 0; ++i) {
        if (entries[i].revents & (POLLIN | POLLERR | POLLHUP)) *ready |= 1u << (i - 1);
    }
    return result != 0;   // an error counts as a wake: the caller scans again
}

}  // namespace qbx::os::detail
