/*
 * Opens a pseudo-terminal pair plus an eventfd, and lets one thread sleep in poll on the master
 * and the eventfd together. Wake makes the eventfd readable, which ends that sleep from another
 * thread.
 */
#include "usb/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qbx::emu {

namespace {

constexpr size_t kPathSize = 128;

bool MakeRaw(int descriptor) {
    struct termios settings{};
    if (tcgetattr(descriptor, &settings) != 0) return false;
    cfmakeraw(&settings);
    return tcsetattr(descriptor, TCSANOW, &settings) == 0;
}

}  // namespace

PtyPair::PtyPair() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char path[kPathSize];
    // The slave can be opened only once grantpt and unlockpt have succeeded on the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, path, sizeof path) != 0) {
        if (master >= 0) close(master);
        return;
    }
    const int slave = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (slave < 0 || wake < 0 || !MakeRaw(slave)) {
        if (slave >= 0) close(slave);
        if (wake >= 0) close(wake);
        close(master);
        return;
    }
    // The members are set only after every step has succeeded, so a failure leaves them at -1,
    // Ok() false and the destructor with nothing to close.
    master_ = master;
    slave_ = slave;
    wake_ = wake;
    slavePath_ = path;
}

PtyPair::~PtyPair() {
    if (slave_ >= 0) close(slave_);
    if (wake_ >= 0) close(wake_);
    if (master_ >= 0) close(master_);
}

PtyPair::Ready PtyPair::WaitReady(bool wantInput, bool wantOutput, int timeoutMs) {
    Ready ready;
    if (!Ok()) return ready;
    struct pollfd fds[2] = {};
    fds[0].fd = wake_;
    fds[0].events = POLLIN;
    fds[1].fd = master_;
    fds[1].events = short((wantInput ? POLLIN : 0) | (wantOutput ? POLLOUT : 0));
    // A timeout and a failed or interrupted poll both come back as nothing ready. With neither
    // input nor output wanted, this is a sleep that Wake can cut short.
    if (poll(fds, 2, timeoutMs) <= 0) return ready;
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        // Reading resets the eventfd count to zero, so several Wakes merge into one. A Wake sent
        // before the wait is kept and ends it at once.
        ready.woken = read(wake_, &count, sizeof count) == ssize_t(sizeof count);
    }
    ready.input = (fds[1].revents & POLLIN) != 0;
    ready.output = (fds[1].revents & POLLOUT) != 0;
    return ready;
}

void PtyPair::Wake() {
    const uint64_t one = 1;
    if (wake_ >= 0) (void)!write(wake_, &one, sizeof one);
}

size_t PtyPair::Read(uint8_t* bytes, size_t size) {
    if (!Ok() || size == 0) return 0;
    const ssize_t got = read(master_, bytes, size);
    return got > 0 ? size_t(got) : 0;
}

size_t PtyPair::Write(const uint8_t* bytes, size_t size) {
    if (!Ok() || size == 0) return 0;
    const ssize_t done = write(master_, bytes, size);
    // May be less than `size`; the caller keeps the rest and tries again.
    return done > 0 ? size_t(done) : 0;
}

}  // namespace qbx::emu
