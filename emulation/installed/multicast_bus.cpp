#include "installed/multicast_bus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "installed/udp_datagram.h"

namespace qbx::emu {

namespace {

// Set on the receiving thread: what its frames cause is not sent back.
thread_local bool onReceivingThread = false;
constexpr size_t kReceiveBuffer = 2048;
constexpr int kDatagramsPerWake = 256;

std::string SystemProblem(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

void CloseSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

double CalendarSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The receiving socket (bound to the port, member of the group), the sending
// one (connected to the group, so its source address is known), and the pipe
// that wakes the receiving thread to stop.
struct MulticastBus::Sockets {
    int receive = -1;
    int send = -1;
    int wake[2] = {-1, -1};
    sockaddr_storage self{};   // the sending socket's address
    socklen_t selfLength = 0;

    ~Sockets() {
        CloseSocket(receive);
        CloseSocket(send);
        CloseSocket(wake[0]);
        CloseSocket(wake[1]);
    }

    bool Open(Family family, std::string* problem);

private:
    bool OpenReceive(int domain, const sockaddr* any, socklen_t length, std::string* problem);
};

namespace {

bool SetHopLimit(int fd, int domain) {
    const int hops = udp::kHopLimit;
    return domain == AF_INET6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops) == 0
                              : setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &hops, sizeof hops) == 0;
}

bool JoinGroup(int fd, int domain, const sockaddr_storage& group) {
    if (domain == AF_INET6) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(group).sin6_addr;
        request.ipv6mr_interface = 0;
        return setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) == 0;
    }
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(group).sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

// The group's address (port included) and the wildcard address at the port.
void Addresses(MulticastBus::Family family, sockaddr_storage* group, sockaddr_storage* any, socklen_t* length) {
    *group = {};
    *any = {};
    if (family == MulticastBus::Family::kIpv6) {
        auto& g = reinterpret_cast<sockaddr_in6&>(*group);
        g.sin6_family = AF_INET6;
        g.sin6_port = htons(udp::kPort);
        inet_pton(AF_INET6, udp::kGroupIpv6, &g.sin6_addr);
        auto& a = reinterpret_cast<sockaddr_in6&>(*any);
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(udp::kPort);
        a.sin6_addr = in6addr_any;
        *length = sizeof(sockaddr_in6);
    } else {
        auto& g = reinterpret_cast<sockaddr_in&>(*group);
        g.sin_family = AF_INET;
        g.sin_port = htons(udp::kPort);
        inet_pton(AF_INET, udp::kGroupIpv4, &g.sin_addr);
        auto& a = reinterpret_cast<sockaddr_in&>(*any);
        a.sin_family = AF_INET;
        a.sin_port = htons(udp::kPort);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        *length = sizeof(sockaddr_in);
    }
}

bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
    if (a.ss_family != b.ss_family) return false;
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
}

}  // namespace

bool MulticastBus::Sockets::Open(Family family, std::string* problem) {
    const int domain = family == Family::kIpv6 ? AF_INET6 : AF_INET;
    sockaddr_storage group, any;
    socklen_t length = 0;
    Addresses(family, &group, &any, &length);
    if (!OpenReceive(domain, reinterpret_cast<const sockaddr*>(&any), length, problem)) return false;
    if (!JoinGroup(receive, domain, group)) {
        *problem = SystemProblem(family == Family::kIpv6 ? "cannot join the group ff15:7079:7468:6f6e:6465:6d6f:6d63:6173"
                                                         : "cannot join the group 239.74.163.2");
        return false;
    }
    send = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (send < 0 || !SetHopLimit(send, domain) ||
        connect(send, reinterpret_cast<const sockaddr*>(&group), length) != 0) {
        *problem = SystemProblem("cannot set up the sending socket");
        return false;
    }
    selfLength = sizeof self;
    if (getsockname(send, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0) {
        *problem = SystemProblem("cannot read the sending socket's address");
        return false;
    }
    if (pipe2(wake, O_CLOEXEC) != 0) {
        *problem = SystemProblem("cannot make the wake-up pipe");
        return false;
    }
    return true;
}

bool MulticastBus::Sockets::OpenReceive(int domain, const sockaddr* any, socklen_t length, std::string* problem) {
    receive = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (receive < 0 || setsockopt(receive, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(receive, any, length) != 0) {
        *problem = SystemProblem("cannot bind UDP port 43113");
        return false;
    }
    return true;
}

std::unique_ptr<MulticastBus> MulticastBus::Open(std::shared_ptr<VirtualBus> bus, Family family, uint32_t bitTicks,
                                                 std::string* problem) {
    auto sockets = std::make_unique<Sockets>();
    std::string why;
    if (!bus || !sockets->Open(family, &why)) {
        if (problem) *problem = why;
        return nullptr;
    }
    return std::unique_ptr<MulticastBus>(new MulticastBus(std::move(bus), std::move(sockets), bitTicks));
}

MulticastBus::MulticastBus(std::shared_ptr<VirtualBus> bus, std::unique_ptr<Sockets> sockets, uint32_t bitTicks)
    : bus_(std::move(bus)), sockets_(std::move(sockets)), bitTicks_(bitTicks) {
    SetPresence(Mode::kMonitor, bitTicks);
    bus_->Attach(this);
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

MulticastBus::~MulticastBus() {
    const char stop = 1;
    while (::write(sockets_->wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    receiver_.join();
    bus_->Detach(this);
}

MulticastBus::Counts MulticastBus::Count() const {
    Counts c;
    c.sent = sent_.load();
    c.sendFailures = sendFailures_.load();
    c.received = received_.load();
    c.bad = bad_.load();
    c.fdSkipped = fdSkipped_.load();
    c.ownDropped = ownDropped_.load();
    c.errorFrames = errorFrames_.load();
    c.errorFramesSent = errorFramesSent_.load();
    return c;
}

void MulticastBus::OnBusFrame(const CanFrame& frame, uint32_t) { SendDatagram(frame); }

void MulticastBus::OnBusErrorSeen(uint8_t ecc) {
    if (onReceivingThread) return;
    errorFramesSent_.fetch_add(1, std::memory_order_relaxed);
    SendDatagram(udp::ErrorFrameOf(ecc));
}

void MulticastBus::SendDatagram(const CanFrame& frame) {
    const std::vector<uint8_t> datagram = udp::Encode(frame, CalendarSeconds());
    if (::send(sockets_->send, datagram.data(), datagram.size(), MSG_NOSIGNAL) == ssize_t(datagram.size())) {
        sent_.fetch_add(1, std::memory_order_relaxed);
    } else {
        sendFailures_.fetch_add(1, std::memory_order_relaxed);
    }
}

void MulticastBus::ReceiveLoop() {
    onReceivingThread = true;
    uint8_t buffer[kReceiveBuffer];
    for (;;) {
        pollfd fds[2] = {{sockets_->receive, POLLIN, 0}, {sockets_->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // What waits, up to a bound, before the next poll (so a stop is seen).
        for (int i = 0; i < kDatagramsPerWake && fds[0].revents != 0 && ReceiveOne(buffer, sizeof buffer); ++i) {
        }
    }
}

bool MulticastBus::ReceiveOne(uint8_t* buffer, size_t size) {
    sockaddr_storage from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(sockets_->receive, buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) return false;   // nothing more (EAGAIN), or an error the next poll shows again
    if (SameAddress(from, sockets_->self)) {
        ownDropped_.fetch_add(1, std::memory_order_relaxed);
    } else if (size_t(n) > size) {   // truncated: larger than any frame's datagram
        bad_.fetch_add(1, std::memory_order_relaxed);
    } else {
        Take(buffer, size_t(n));
    }
    return true;
}

void MulticastBus::Take(const uint8_t* bytes, size_t size) {
    udp::DecodedFrame decoded;
    switch (udp::Decode(bytes, size, &decoded)) {
        case udp::Decoded::kBad: bad_.fetch_add(1, std::memory_order_relaxed); return;
        case udp::Decoded::kFdFrame: fdSkipped_.fetch_add(1, std::memory_order_relaxed); return;
        case udp::Decoded::kFrame: break;
    }
    received_.fetch_add(1, std::memory_order_relaxed);
    if (decoded.frame.error) {
        errorFrames_.fetch_add(1, std::memory_order_relaxed);
        bus_->InjectBusError(udp::EccOfErrorFrame(decoded.frame));
    } else if (bitTicks_ != 0) {
        bus_->Transmit(this, bitTicks_, decoded.frame);
    } else {
        bus_->TransmitAtEveryRate(this, decoded.frame);
    }
}

}  // namespace qbx::emu
