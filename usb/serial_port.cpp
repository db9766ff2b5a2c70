/*
 * Opens a terminal device for exclusive raw use and moves bytes through it with a time-out. A
 * SerialPort owns two descriptors, the terminal and an eventfd. Read and Write share Transfer,
 * which tries the system call first and goes to WaitReady only when the terminal has nothing to
 * give or no room. Close only sets a flag and signals the eventfd; both descriptors stay open
 * until the destructor, so a thread still inside a call never touches a descriptor number that has
 * been reused.
 */
#include "serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "port_list.h"
#include "usb_settings.h"

namespace qbx::usb {

namespace {

constexpr char kLatencyAttribute[] = "device/latency_timer";

enum class Readiness { Ready, HungUp, Stopped };

// The steady clock keeps deadlines right when the system time is changed.
long long NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsCharacterDevice(const std::string& path) {
    struct stat info{};
    return stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode);
}

// Raw 8N1 without flow control; the speed stays what it was.
bool MakeRaw(int descriptor, const struct termios& saved) {
    struct termios raw = saved;
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~(CRTSCTS | CSTOPB | PARENB);
    raw.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Transfer takes a read of 0 bytes as a hang-up. With VMIN 0 an idle line could give just
    // that; with 1, the non-blocking descriptor gives EAGAIN and Transfer waits.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(descriptor, TCSANOW, &raw) == 0;
}

// Exclusive: flock holds against every other opener (root too); TIOCEXCL
// also keeps out programs that do not lock.
bool TakeExclusive(int descriptor) {
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        return false;
    }
    // The result is ignored; the lock alone decides whether the port is ours.
    ioctl(descriptor, TIOCEXCL);
    return true;
}

// The latency attribute of the tty behind `descriptor`, reached through its
// device number so that any path naming the port (by-id links) works.
std::string LatencyAttributePath(int descriptor) {
    struct stat info{};
    if (fstat(descriptor, &info) != 0) {
        return std::string();
    }
    // A terminal with device number 188:0 under /sys gives
    // /sys/dev/char/188:0/device/latency_timer.
    return SysfsRoot() + "/dev/char/" + std::to_string(major(info.st_rdev)) + ":" +
           std::to_string(minor(info.st_rdev)) + "/" + kLatencyAttribute;
}

bool AttributeHolds(const std::string& path, unsigned value) {
    std::ifstream in(path);
    unsigned current = 0;
    return static_cast<bool>(in >> current) && current == value;
}

// Without O_CREAT a missing attribute is never created. A short write returns false with error 0,
// which SetLatency does not take for a refusal.
bool WriteAttribute(const std::string& path, unsigned value, int& error) {
    const int descriptor = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) {
        error = errno;
        return false;
    }
    const std::string text = std::to_string(value) + "\n";
    const ssize_t written = write(descriptor, text.data(), text.size());
    // errno is kept before close, which may overwrite it.
    error = written < 0 ? errno : 0;
    close(descriptor);
    return written == static_cast<ssize_t>(text.size());
}

}  // namespace

int ConfiguredTimeoutMs() {
    const char* text = std::getenv(kTimeoutVariable);
    if (text == nullptr || *text == '\0') {
        return kDefaultTimeoutMs;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The whole text must be a number: "250" is taken, "250ms" and "-1" fall back to the default.
    // 0 is allowed and makes transfers take what is possible at once without waiting.
    if (*end != '\0' || value < 0 || value > kMaxTimeoutMs) {
        return kDefaultTimeoutMs;
    }
    return static_cast<int>(value);
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path, int timeoutMs, FT_STATUS& status) {
    status = FT_DEVICE_NOT_OPENED;
    if (!IsCharacterDevice(path)) {
        return nullptr;
    }
    // O_NONBLOCK keeps open from waiting for a carrier and makes idle reads give EAGAIN; O_NOCTTY
    // keeps the port from becoming the controlling terminal of the process.
    const int descriptor = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return nullptr;
    }
    struct termios saved{};
    // tcgetattr also fails for a character device that is not a terminal, which turns such devices
    // away here.
    if (tcgetattr(descriptor, &saved) != 0 || !TakeExclusive(descriptor)) {
        close(descriptor);
        return nullptr;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0 || !MakeRaw(descriptor, saved)) {
        status = wake < 0 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR;
        if (wake >= 0) {
            close(wake);
        }
        // The exclusive mark belongs to the terminal, not to this descriptor, and could outlast
        // the close while another process has the terminal open.
        ioctl(descriptor, TIOCNXCL);
        close(descriptor);
        return nullptr;
    }
    status = FT_OK;
    return std::unique_ptr<SerialPort>(new SerialPort(descriptor, wake, saved, timeoutMs));
}

SerialPort::SerialPort(int descriptor, int wakeDescriptor, const struct termios& saved, int timeoutMs)
    : descriptor_(descriptor), wakeDescriptor_(wakeDescriptor), saved_(saved), timeoutMs_(timeoutMs) {}

SerialPort::~SerialPort() {
    // Settings and exclusive mark need the descriptor, so they are put back before it is closed.
    tcsetattr(descriptor_, TCSANOW, &saved_);
    ioctl(descriptor_, TIOCNXCL);
    close(descriptor_);
    close(wakeDescriptor_);
}

void SerialPort::Close() {
    // The flag is set before the signal, so a woken thread finds it set. The eventfd is never read
    // and so stays readable, which wakes every waiter and not just one.
    closed_.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeDescriptor_, &one, sizeof one);
}

bool SerialPort::WaitReady(short events, long long deadlineMs) const {
    for (;;) {
        // Worked out anew on each pass, so interrupted polls do not stretch the time-out. When
        // poll itself times out, the next pass ends here.
        const long long remaining = deadlineMs - NowMs();
        if (remaining <= 0 || closed_.load()) {
            return false;
        }
        struct pollfd fds[2] = {{descriptor_, events, 0}, {wakeDescriptor_, POLLIN, 0}};
        const int ready = poll(fds, 2, static_cast<int>(remaining));
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready > 0) {
            // A hang-up counts as ready: the next read or write reports it.
            return (fds[1].revents & POLLIN) == 0 && !closed_.load();
        }
    }
}

// With 10 bytes wanted and 4 waiting, the first step gives 4, the next EAGAIN; if nothing more
// comes, the result is FT_OK with 4. A count of 0 gives FT_OK at once unless the port is closed.
template <typename Step>
FT_STATUS SerialPort::Transfer(DWORD count, DWORD& done, short events, Step step) {
    done = 0;
    const long long deadline = NowMs() + timeoutMs_;
    bool failed = false;
    while (done < count && !closed_.load()) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            // Running out of time is not a failure, so even 0 bytes give FT_OK.
            if (!WaitReady(events, deadline)) {
                break;
            }
        } else {
            failed = true;   // 0 from read: hung up; EIO and the rest: the port is gone
            break;
        }
    }
    // Bytes already moved are reported with FT_OK even if the port then failed; a later call that
    // moves nothing reports the error.
    return (failed || closed_.load()) && done == 0 ? FT_IO_ERROR : FT_OK;
}

FT_STATUS SerialPort::Read(unsigned char* buffer, DWORD wanted, DWORD& got) {
    return Transfer(wanted, got, POLLIN,
                    [&](DWORD done) { return read(descriptor_, buffer + done, wanted - done); });
}

FT_STATUS SerialPort::Write(const unsigned char* buffer, DWORD count, DWORD& written) {
    return Transfer(count, written, POLLOUT,
                    [&](DWORD done) { return write(descriptor_, buffer + done, count - done); });
}

FT_STATUS SerialPort::QueueSizes(DWORD& receive, DWORD& transmit) const {
    int in = 0;
    int out = 0;
    if (closed_.load() || ioctl(descriptor_, FIONREAD, &in) != 0 || ioctl(descriptor_, TIOCOUTQ, &out) != 0) {
        return FT_IO_ERROR;
    }
    // A negative size would turn into a huge unsigned count, so it becomes 0. On failure neither
    // output is written.
    receive = static_cast<DWORD>(in < 0 ? 0 : in);
    transmit = static_cast<DWORD>(out < 0 ? 0 : out);
    return FT_OK;
}

FT_STATUS SerialPort::SetLatency(unsigned char milliseconds) const {
    const std::string path = LatencyAttributePath(descriptor_);
    struct stat info{};
    if (path.empty() || stat(path.c_str(), &info) != 0) {
        return FT_OK;   // not an FTDI serial port: nothing to set
    }
    int error = 0;
    if (WriteAttribute(path, milliseconds, error)) {
        return FT_OK;
    }
    // Only a denied write may be excused: if 1 is asked for and refused, an attribute reading 1
    // gives FT_OK, one reading 16 gives FT_IO_ERROR.
    const bool refused = error == EACCES || error == EPERM || error == EROFS;
    return refused && AttributeHolds(path, milliseconds) ? FT_OK : FT_IO_ERROR;
}

}  // namespace qbx::usb
