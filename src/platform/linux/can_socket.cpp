// Raw CAN sockets (PF_CAN, CAN_RAW) as platform handles.
#include "platform/can_socket.h"

#include <linux/can.h>
#include <linux/can/error.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/readiness.h"

namespace qbx::os {

namespace {

constexpr int kReceiveBatch = 64;   // frames taken by one recvmmsg call
constexpr int kFirstReceiveBatch = 8;   // ... by the first call of a receive
// Room for bursts between two wakes of the driver: a frame takes about 1 KiB
// of socket buffer, so the default (rmem_default) holds some 200 frames.
constexpr int kReceiveBufferBytes = 4 << 20;

// Sole owner of the descriptor. As a ReadySource it also offers the descriptor to code that
// watches for data.
class CanSocket final : public detail::ReadySource {
public:
    explicit CanSocket(int descriptor)
        : ReadySource(detail::ObjectKind::kCanSocket), descriptor_(descriptor) {}
    ~CanSocket() override { ::close(descriptor_); }   // not before the last waiter let go
    int Descriptor() const override { return descriptor_; }

private:
    const int descriptor_;
};

// The returned reference keeps the descriptor open even if another thread closes the handle
// meanwhile. The cast is unchecked and relies on every ReadySource in the table being a CanSocket.
std::shared_ptr<CanSocket> Find(Handle socket) {
    std::shared_ptr<detail::ReadySource> source = detail::FindAs<detail::ReadySource>(socket);
    return std::static_pointer_cast<CanSocket>(std::move(source));
}

bool SetOption(int fd, int level, int name, const void* value, socklen_t size) {
    return ::setsockopt(fd, level, name, value, size) == 0;
}

// Error frames of every class, time stamps, the drop counter, a receive
// buffer for bursts (beyond rmem_max where permitted); FD as the options say.
bool Prepare(int fd) {
    const can_err_mask_t allErrors = CAN_ERR_MASK;
    const int on = 1;
    // The forced size needs a privilege; without it the plain option is tried, which the kernel
    // caps at rmem_max. Its result is ignored because a smaller buffer still works.
    if (!SetOption(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBufferBytes, sizeof kReceiveBufferBytes)) {
        SetOption(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    }
    // These options are required. The chain stops at the first failure, so errno still belongs to
    // it when BindRaw reads it.
    return SetOption(fd, SOL_CAN_RAW, CAN_RAW_ERR_FILTER, &allErrors, sizeof allErrors) &&
           SetOption(fd, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on) &&
           SetOption(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
}

int BindRaw(const char* interfaceName, CanSocketStatus* status, const CanSocketOptions& options) {
    const unsigned index = ::if_nametoindex(interfaceName);
    if (index == 0) {
        *status = CanSocketStatus::kNoSuchInterface;
        return -1;
    }
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        *status = errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT ? CanSocketStatus::kNoCanSupport
                                                                    : CanSocketStatus::kFailed;
        return -1;
    }
    sockaddr_can address{};
    address.can_family = AF_CAN;
    address.can_ifindex = int(index);
    const int on = 1;
    const bool own = !options.receiveOwn || SetOption(fd, SOL_CAN_RAW, CAN_RAW_RECV_OWN_MSGS, &on, sizeof on);
    const bool fdFrames = !options.fd || SetOption(fd, SOL_CAN_RAW, CAN_RAW_FD_FRAMES, &on, sizeof on);
    if (!own || !fdFrames || !Prepare(fd) ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *status = errno == ENODEV ? CanSocketStatus::kNoSuchInterface : CanSocketStatus::kFailed;
        ::close(fd);
        return -1;
    }
    *status = CanSocketStatus::kOk;
    return fd;
}

can_frame ToKernel(const CanFrame& f) {
    can_frame k{};
    if (f.error) {   // an error frame, as a test peer writes one into vcan
        k.can_id = (f.id & CAN_ERR_MASK) | CAN_ERR_FLAG;
        k.len = CAN_ERR_DLC;
        std::memcpy(k.data, f.data, CAN_ERR_DLC);
        return k;
    }
    k.can_id = f.ext ? (f.id & CAN_EFF_MASK) | CAN_EFF_FLAG : f.id & CAN_SFF_MASK;
    if (f.rtr) {
        k.can_id |= CAN_RTR_FLAG;
    }
    // The wire carries at most 8 bytes; a length code above 8 goes out as
    // such (len8_dlc), as a controller sends it.
    k.len = f.dlc > CAN_MAX_DLEN ? CAN_MAX_DLEN : f.dlc;
    if (f.dlc > CAN_MAX_DLEN) {
        k.len8_dlc = f.dlc;
    }
    if (!f.rtr) {
        std::memcpy(k.data, f.data, k.len);
    }
    return k;
}

CanFrame FromKernel(const can_frame& k) {
    CanFrame f;
    f.error = (k.can_id & CAN_ERR_FLAG) != 0;
    f.ext = !f.error && (k.can_id & CAN_EFF_FLAG) != 0;
    f.rtr = !f.error && (k.can_id & CAN_RTR_FLAG) != 0;
    f.id = f.error ? k.can_id & CAN_ERR_MASK : k.can_id & (f.ext ? CAN_EFF_MASK : CAN_SFF_MASK);
    const uint8_t len = k.len > CAN_MAX_DLEN ? CAN_MAX_DLEN : k.len;
    f.dlc = len == CAN_MAX_DLEN && k.len8_dlc > CAN_MAX_DLEN ? k.len8_dlc : len;
    std::memcpy(f.data, k.data, len);
    return f;
}

// An FD frame: the identifier as a classic one's (FD has no remote form),
// the FD length of its length code, the bit-rate switch and the error state
// indicator.
canfd_frame ToKernelFd(const CanFrame& f) {
    canfd_frame k{};
    k.can_id = f.ext ? (f.id & CAN_EFF_MASK) | CAN_EFF_FLAG : f.id & CAN_SFF_MASK;
    k.len = uint8_t(CanFdLength(f.dlc));
#if defined(CANFD_FDF)
    k.flags = CANFD_FDF;
#endif
    if (f.brs) k.flags |= CANFD_BRS;
    if (f.esi) k.flags |= CANFD_ESI;
    std::memcpy(k.data, f.data, k.len);
    return k;
}

CanFrame FromKernelFd(const canfd_frame& k) {
    CanFrame f;
    f.error = (k.can_id & CAN_ERR_FLAG) != 0;
    f.ext = !f.error && (k.can_id & CAN_EFF_FLAG) != 0;
    f.id = f.error ? k.can_id & CAN_ERR_MASK : k.can_id & (f.ext ? CAN_EFF_MASK : CAN_SFF_MASK);
    const unsigned len = k.len > CANFD_MAX_DLEN ? CANFD_MAX_DLEN : k.len;
    f.fd = !f.error;
    f.dlc = f.fd ? CanFdDlc(len) : uint8_t(len > CAN_MAX_DLEN ? CAN_MAX_DLEN : len);
    f.brs = f.fd && (k.flags & CANFD_BRS) != 0;
    f.esi = f.fd && (k.flags & CANFD_ESI) != 0;
    // The kernel gives FD lengths only; a length between two of them keeps
    // the bytes it has and the rest of the code's length reads 0.
    std::memcpy(f.data, k.data, f.fd ? len : f.dlc);
    return f;
}

// One received message of `length` bytes in `buffer` (room for an FD frame):
// false for anything but a classic or an FD frame.
bool FromMessage(const canfd_frame& buffer, unsigned length, CanFrame* out) {
    if (length == CAN_MTU) {
        can_frame classic;
        static_assert(sizeof classic <= sizeof buffer, "a classic frame fits the FD buffer");
        std::memcpy(&classic, &buffer, sizeof classic);
        *out = FromKernel(classic);
        return true;
    }
    if (length == CANFD_MTU) {
        *out = FromKernelFd(buffer);
        return true;
    }
    return false;
}

// The time stamp and the drop counter of one received message.
void ReadControl(msghdr* message, CanFrame* frame, uint32_t* dropped) {
    for (cmsghdr* c = CMSG_FIRSTHDR(message); c != nullptr; c = CMSG_NXTHDR(message, c)) {
        if (c->cmsg_level != SOL_SOCKET) {
            continue;
        }
        if (c->cmsg_type == SO_TIMESTAMP && c->cmsg_len >= CMSG_LEN(sizeof(timeval))) {
            timeval tv;
            std::memcpy(&tv, CMSG_DATA(c), sizeof tv);
            frame->timeUs = uint64_t(tv.tv_sec) * 1000000u + uint64_t(tv.tv_usec);
        } else if (c->cmsg_type == SO_RXQ_OVFL && c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            std::memcpy(dropped, CMSG_DATA(c), sizeof *dropped);
        }
    }
}

Handle OpenSocket(const char* interfaceName, CanSocketStatus* status, const CanSocketOptions& options) {
    CanSocketStatus ignored;
    status = status ? status : &ignored;
    if (interfaceName == nullptr || std::strlen(interfaceName) >= IFNAMSIZ) {
        *status = CanSocketStatus::kNoSuchInterface;
        return kNoHandle;
    }
    const int fd = BindRaw(interfaceName, status, options);
    if (fd < 0) {
        return kNoHandle;
    }
    try {
        const Handle handle = detail::AddObject(std::make_shared<CanSocket>(fd));
        if (handle == kNoHandle) {
            *status = CanSocketStatus::kFailed;
        }
        return handle;
    } catch (const std::bad_alloc&) {
        *status = CanSocketStatus::kFailed;
        return kNoHandle;
    }
}

}  // namespace

Handle OpenCanSocket(const char* interfaceName, CanSocketStatus* status) {
    return OpenSocket(interfaceName, status, CanSocketOptions{});
}

Handle OpenCanSocket(const char* interfaceName, const CanSocketOptions& options, CanSocketStatus* status) {
    return OpenSocket(interfaceName, status, options);
}

Handle OpenCanConfirmSocket(const char* interfaceName, CanSocketStatus* status) {
    CanSocketOptions options;
    options.receiveOwn = true;
    return OpenSocket(interfaceName, status, options);
}

int CanInterfaceMtu(const char* interfaceName) {
    if (interfaceName == nullptr || std::strlen(interfaceName) >= IFNAMSIZ) return 0;
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) return 0;
    ifreq request{};
    std::memcpy(request.ifr_name, interfaceName, std::strlen(interfaceName) + 1);
    const int mtu = ::ioctl(fd, SIOCGIFMTU, &request) == 0 ? request.ifr_mtu : 0;
    ::close(fd);
    return mtu;
}

CanSendStatus CanSocketSend(Handle socket, const CanFrame& frame) {
    std::shared_ptr<CanSocket> s = Find(socket);
    if (!s) {
        return CanSendStatus::kFailed;
    }
    union {
        can_frame classic;
        canfd_frame fd;
    } k;
    size_t size;
    if (frame.fd && !frame.error) {
        k.fd = ToKernelFd(frame);
        size = sizeof k.fd;
    } else {
        k.classic = ToKernel(frame);
        size = sizeof k.classic;
    }
    ssize_t n;
    do {
        n = ::send(s->Descriptor(), &k, size, 0);
    } while (n < 0 && errno == EINTR);
    if (n == ssize_t(size)) {
        return CanSendStatus::kSent;
    }
    return n < 0 && (errno == ENOBUFS || errno == EAGAIN) ? CanSendStatus::kQueueFull
                                                          : CanSendStatus::kFailed;
}

namespace {

bool WaitFor(Handle socket, short events, uint32_t timeoutMs) {
    std::shared_ptr<CanSocket> s = Find(socket);
    if (!s) {
        return false;
    }
    pollfd entry{s->Descriptor(), events, 0};
    return ::poll(&entry, 1, int(timeoutMs)) > 0 && (entry.revents & events) != 0;
}

}  // namespace

bool CanSocketWaitWritable(Handle socket, uint32_t timeoutMs) { return WaitFor(socket, POLLOUT, timeoutMs); }

bool CanSocketWaitReadable(Handle socket, uint32_t timeoutMs) { return WaitFor(socket, POLLIN, timeoutMs); }

int CanSocketReceive(Handle socket, CanFrame* frames, int max, uint32_t* dropped, bool* own) {
    std::shared_ptr<CanSocket> s = Find(socket);
    if (!s || frames == nullptr || max < 0) {
        return -1;
    }
    int taken = 0;
    // Most wakes find a frame or two: the first call prepares a few entries,
    // the calls after a full one as many as a batch holds.
    int batch = kFirstReceiveBatch;
    while (taken < max) {
        const int want = max - taken < batch ? max - taken : batch;
        batch = kReceiveBatch;
        canfd_frame kernel[kReceiveBatch];   // a classic frame takes its first 16 bytes
        iovec vectors[kReceiveBatch];
        alignas(cmsghdr) char control[kReceiveBatch][CMSG_SPACE(sizeof(timeval)) +
                                                     CMSG_SPACE(sizeof(uint32_t))];
        // Only the entries asked for are prepared.
        mmsghdr messages[kReceiveBatch];
        for (int i = 0; i < want; ++i) {
            messages[i] = mmsghdr{};
            vectors[i] = iovec{&kernel[i], sizeof kernel[i]};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = control[i];
            messages[i].msg_hdr.msg_controllen = sizeof control[i];
        }
        const int n = ::recvmmsg(s->Descriptor(), messages, unsigned(want), MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            return taken > 0 ? taken : -1;
        }
        for (int i = 0; i < n; ++i) {
            if (!FromMessage(kernel[i], messages[i].msg_len, &frames[taken])) {
                continue;   // neither a classic nor an FD frame: nothing else is expected
            }
            if (own) {
                own[taken] = (messages[i].msg_hdr.msg_flags & MSG_CONFIRM) != 0;
            }
            if (dropped) {
                ReadControl(&messages[i].msg_hdr, &frames[taken], dropped);
            }
            ++taken;
        }
        if (n < want) {
            break;
        }
    }
    return taken;
}

bool CanSocketSetFilters(Handle socket, const CanKernelFilter* filters, int count) {
    std::shared_ptr<CanSocket> s = Find(socket);
    if (!s) {
        return false;
    }
    if (count < 0) {
        // A negative count removes the filtering: a mask of 0 compares no bits, so every id
        // matches.
        const can_filter all{0, 0};
        return SetOption(s->Descriptor(), SOL_CAN_RAW, CAN_RAW_FILTER, &all, sizeof all);
    }
    // A count of 0 is valid and still allocates one element, though none is passed on.
    std::unique_ptr<can_filter[]> kernel(new (std::nothrow) can_filter[count > 0 ? count : 1]);
    if (!kernel) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        kernel[i] = can_filter{filters[i].id, filters[i].mask};
    }
    // The option's length tells the kernel the number of filters. Length 0 installs an empty list,
    // which lets no data frame through; error frames follow their own filter from Prepare.
    return SetOption(s->Descriptor(), SOL_CAN_RAW, CAN_RAW_FILTER, kernel.get(),
                     socklen_t(sizeof(can_filter) * size_t(count)));
}

bool CanSocketsAvailable() {
    // Creating a raw CAN socket needs no interface, so this tests the kernel's support alone.
    const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace qbx::os
