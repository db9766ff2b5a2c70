#include "installed/multicast_bus.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/filter.h>
#include <netinet/udp.h>
#if defined(UDP_SEGMENT)
#define QBX_UDP_SEGMENTS 1
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "installed/udp_datagram.h"

namespace qbx::emu {

namespace {

constexpr int kDatagramsPerWake = 256;
constexpr unsigned kDatagramsPerCall = 64;   // sendmmsg
constexpr unsigned kReceiveMessages = 16;    // recvmmsg
// How long the receiving thread looks for more after the last datagram.
constexpr auto kLinger = std::chrono::microseconds(100);
constexpr int kReceiveRoom = 4 << 20;
// How long a board's send waits for room in a full queue before its frame
// counts as a send failure.
constexpr auto kFullQueueWait = std::chrono::seconds(1);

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
    int sendWake[2] = {-1, -1};   // wakes the sending thread (non-blocking)
    sockaddr_storage self{};   // the sending socket's address
    socklen_t selfLength = 0;

    ~Sockets() {
        CloseSocket(receive);
        CloseSocket(send);
        CloseSocket(wake[0]);
        CloseSocket(wake[1]);
        CloseSocket(sendWake[0]);
        CloseSocket(sendWake[1]);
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

#if defined(__linux__)
// Drops the group's copies of this bus's own datagrams in the kernel, before
// they wake the receiving thread: a socket filter on the receiving socket
// that refuses datagrams from the sending socket's address and port. (A UDP
// socket's filter sees the UDP header at offset 0, the IP header at
// SKF_NET_OFF.) Without it the receiving thread drops them itself.
bool FilterOwnDatagrams(int fd, const sockaddr_storage& self) {
    constexpr uint32_t kAccept = 0xFFFFFFFF, kDrop = 0;
    std::vector<sock_filter> code;
    // Each comparison jumps to the accepting return, the last instruction.
    std::vector<size_t> toAccept;
    auto compare = [&](uint16_t load, uint32_t offset, uint32_t value) {
        code.push_back(BPF_STMT(load, offset));
        toAccept.push_back(code.size());
        code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 0));
    };
    if (self.ss_family == AF_INET6) {
        const auto& own = reinterpret_cast<const sockaddr_in6&>(self);
        compare(BPF_LD | BPF_H | BPF_ABS, 0, ntohs(own.sin6_port));
        constexpr uint32_t kSourceOffset = 8;   // in the IPv6 header
        for (uint32_t word = 0; word < 4; ++word) {
            uint32_t part = 0;
            std::memcpy(&part, own.sin6_addr.s6_addr + 4 * word, sizeof part);
            compare(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_NET_OFF) + kSourceOffset + 4 * word, ntohl(part));
        }
    } else {
        const auto& own = reinterpret_cast<const sockaddr_in&>(self);
        compare(BPF_LD | BPF_H | BPF_ABS, 0, ntohs(own.sin_port));
        constexpr uint32_t kSourceOffset = 12;   // in the IPv4 header
        compare(BPF_LD | BPF_W | BPF_ABS, uint32_t(SKF_NET_OFF) + kSourceOffset, ntohl(own.sin_addr.s_addr));
    }
    code.push_back(BPF_STMT(BPF_RET | BPF_K, kDrop));
    const size_t accept = code.size();
    code.push_back(BPF_STMT(BPF_RET | BPF_K, kAccept));
    // Equal: on to the next comparison; not equal: accept.
    for (size_t at : toAccept) code[at].jf = uint8_t(accept - at - 1);
    sock_fprog program{uint16_t(code.size()), code.data()};
    return setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}
#endif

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
#if defined(__linux__)
    FilterOwnDatagrams(receive, self);   // an optimisation: own datagrams are dropped below anyway
#endif
    if (pipe2(wake, O_CLOEXEC) != 0 || pipe2(sendWake, O_CLOEXEC | O_NONBLOCK) != 0) {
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
    // Room for a burst while the receiving thread is not running: as much as
    // the system grants (it caps the request at net.core.rmem_max).
    const int room = kReceiveRoom;
    setsockopt(receive, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
#if defined(QBX_UDP_SEGMENTS)
    // A sender's run of datagrams arrives whole, one message (cut here),
    // instead of being cut by the kernel for this socket.
    setsockopt(receive, SOL_UDP, UDP_GRO, &on, sizeof on);
#endif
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
    sender_ = std::thread([this] { SendLoop(); });
    receiver_ = std::thread([this] { ReceiveLoop(); });
}

namespace {

void Poke(int fd) {
    const char byte = 1;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

MulticastBus::~MulticastBus() {
    Poke(sockets_->wake[1]);
    receiver_.join();
    bus_->Detach(this);   // no frame is queued after this
    stopping_.store(true, std::memory_order_release);
    Poke(sockets_->sendWake[1]);
    sender_.join();   // sends what was queued first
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

void MulticastBus::OnBusFrame(const CanFrame& frame, uint32_t) { Queue(frame); }

void MulticastBus::OnBusErrorSeen(uint8_t ecc) {
    // What other processes' frames caused is not sent back.
    if (std::this_thread::get_id() == receivingThread_.load(std::memory_order_relaxed)) return;
    errorFramesSent_.fetch_add(1, std::memory_order_relaxed);
    Queue(udp::ErrorFrameOf(ecc));
}

// On the sender's thread: into the queue (waiting while it is full, as a
// full socket buffer would), and the sending thread woken if it sleeps.
void MulticastBus::Queue(const CanFrame& frame) {
    const QueuedFrame item{frame, CalendarSeconds()};
    const auto giveUp = std::chrono::steady_clock::now() + kFullQueueWait;
    for (unsigned tries = 1; !queue_.Push(item); ++tries) {
        if (tries % 1024 == 0 && std::chrono::steady_clock::now() > giveUp) {
            sendFailures_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::this_thread::yield();
    }
    queued_.fetch_add(1, std::memory_order_relaxed);
    // The push (sequentially consistent) before the look at the sleeper: a
    // sending thread that looked before the push is seen asleep here.
    if (senderAsleep_.load(std::memory_order_seq_cst) && senderAsleep_.exchange(false)) Poke(sockets_->sendWake[1]);
}

// The sending thread's buffers for one sendmmsg call.
struct MulticastBus::SendBatch {
    QueuedFrame frames[kDatagramsPerCall];
    uint8_t bytes[kDatagramsPerCall][udp::kMaxEncodedBytes];
    size_t lengths[kDatagramsPerCall];
    iovec parts[kDatagramsPerCall];
    mmsghdr messages[kDatagramsPerCall];
    unsigned datagramsOf[kDatagramsPerCall];   // per message
#if defined(QBX_UDP_SEGMENTS)
    // A message's segment size (UDP_SEGMENT), for messages of several datagrams.
    union Control {
        char bytes[CMSG_SPACE(sizeof(uint16_t))];
        cmsghdr align;
    } control[kDatagramsPerCall];
#endif
};

// What waits, in batches; asleep while nothing does.
void MulticastBus::SendLoop() {
    const auto batch = std::make_unique<SendBatch>();
    for (;;) {
        size_t n = queue_.Take(batch->frames, kDatagramsPerCall);
        if (n == 0) {
            const bool stopping = stopping_.load(std::memory_order_acquire);
            senderAsleep_.store(true, std::memory_order_seq_cst);   // shown before the last look
            n = queue_.Take(batch->frames, kDatagramsPerCall);
            if (n == 0) {
                if (stopping) return;   // and all that was queued before the stop is sent
                pollfd wake = {sockets_->sendWake[0], POLLIN, 0};
                poll(&wake, 1, -1);
                char drained[64];
                while (::read(sockets_->sendWake[0], drained, sizeof drained) > 0) {
                }
                senderAsleep_.store(false);
                continue;
            }
            senderAsleep_.store(false);
        }
        SendBatchOf(*batch, n);
        handled_.fetch_add(n, std::memory_order_release);
    }
}

bool MulticastBus::Drain(std::chrono::milliseconds timeout) {
    const uint64_t target = queued_.load(std::memory_order_relaxed);
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (handled_.load(std::memory_order_acquire) < target) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

namespace {

// A message's datagrams from `first`: one, or with segments a run of equal
// lengths that may end in one shorter (the kernel cuts the message there).
unsigned RunFrom(const size_t* lengths, unsigned first, unsigned ready, bool segments) {
    unsigned end = first + 1;
    if (!segments) return end;
    while (end < ready && lengths[end] == lengths[first]) ++end;
    if (end < ready && lengths[end] < lengths[first]) ++end;
    return end;
}

}  // namespace

// One message per run of datagrams: where the system cuts a message into
// datagrams of one size itself (UDP segmentation offload, Linux), a run
// costs one trip through the stack instead of one per datagram; receivers
// see the same datagrams either way.
unsigned MulticastBus::BuildMessages(SendBatch& batch, unsigned ready) {
#if defined(QBX_UDP_SEGMENTS)
    const bool segments = segments_.load(std::memory_order_relaxed);
#else
    const bool segments = false;
#endif
    unsigned messages = 0;
    for (unsigned first = 0; first < ready; ++messages) {
        const unsigned end = RunFrom(batch.lengths, first, ready, segments);
        mmsghdr& message = batch.messages[messages];
        message = {};
        message.msg_hdr.msg_iov = &batch.parts[first];
        message.msg_hdr.msg_iovlen = end - first;
        batch.datagramsOf[messages] = end - first;
#if defined(QBX_UDP_SEGMENTS)
        if (end - first > 1) {
            message.msg_hdr.msg_control = batch.control[messages].bytes;
            message.msg_hdr.msg_controllen = sizeof batch.control[messages].bytes;
            cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const uint16_t size = uint16_t(batch.lengths[first]);
            std::memcpy(CMSG_DATA(header), &size, sizeof size);
        }
#endif
        first = end;
    }
    return messages;
}

void MulticastBus::SendBatchOf(SendBatch& batch, size_t count) {
    unsigned ready = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t length =
            udp::EncodeTo(batch.frames[i].frame, batch.frames[i].timestamp, batch.bytes[ready], udp::kMaxEncodedBytes);
        if (length == 0) {
            sendFailures_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        batch.lengths[ready] = length;
        batch.parts[ready] = {batch.bytes[ready], length};
        ++ready;
    }
    // Counted before they go: a receiver may see them before sendmmsg returns.
    sent_.fetch_add(ready, std::memory_order_relaxed);
    unsigned messages = BuildMessages(batch, ready);
    unsigned datagramsDone = 0;
    for (unsigned done = 0; done < messages;) {
        const int n = sendmmsg(sockets_->send, batch.messages + done, messages - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 && segments_.load(std::memory_order_relaxed) && batch.datagramsOf[done] > 1) {
            // No segmentation here (an older kernel, an interface that refuses
            // it): one datagram per message from now on, the rest again.
            segments_.store(false, std::memory_order_relaxed);
            for (unsigned i = 0; i < ready - datagramsDone; ++i) {
                batch.parts[i] = batch.parts[datagramsDone + i];
                batch.lengths[i] = batch.lengths[datagramsDone + i];
            }
            ready -= datagramsDone;
            datagramsDone = 0;
            messages = BuildMessages(batch, ready);
            done = 0;
            continue;
        }
        if (n <= 0) {   // the rest is lost
            sent_.fetch_sub(ready - datagramsDone, std::memory_order_relaxed);
            sendFailures_.fetch_add(ready - datagramsDone, std::memory_order_relaxed);
            return;
        }
        for (int i = 0; i < n; ++i) datagramsDone += batch.datagramsOf[done + unsigned(i)];
        done += unsigned(n);
    }
}

// The receiving thread's buffers for one recvmmsg call.
// The receiving thread's buffers for one recvmmsg call. Where the socket
// takes a sender's run of datagrams whole (UDP_GRO), one message holds them
// back to back and says their size: a message may be a run's full size.
struct MulticastBus::Batch {
    static constexpr size_t kMessageBytes = 65536;
    uint8_t bytes[kReceiveMessages][kMessageBytes];
    sockaddr_storage from[kReceiveMessages];
    iovec parts[kReceiveMessages];
    mmsghdr messages[kReceiveMessages];
#if defined(QBX_UDP_SEGMENTS)
    union Control {
        char bytes[CMSG_SPACE(sizeof(int))];
        cmsghdr align;
    } control[kReceiveMessages];
#endif

    void Reset() {
        for (unsigned i = 0; i < kReceiveMessages; ++i) {
            parts[i] = {bytes[i], sizeof bytes[i]};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &from[i];
            messages[i].msg_hdr.msg_namelen = sizeof from[i];
            messages[i].msg_hdr.msg_iov = &parts[i];
            messages[i].msg_hdr.msg_iovlen = 1;
#if defined(QBX_UDP_SEGMENTS)
            messages[i].msg_hdr.msg_control = control[i].bytes;
            messages[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
#endif
        }
    }

    // The size of each datagram of message i; its whole length when it is one.
    size_t SegmentSize(unsigned i) const {
#if defined(QBX_UDP_SEGMENTS)
        const msghdr& header = messages[i].msg_hdr;
        for (const cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(const_cast<msghdr*>(&header),
                                                                                        const_cast<cmsghdr*>(c))) {
            if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
                int size = 0;
                std::memcpy(&size, CMSG_DATA(c), sizeof size);
                if (size > 0) return size_t(size);
            }
        }
#endif
        return messages[i].msg_len;
    }
};

void MulticastBus::ReceiveLoop() {
    receivingThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    const auto batch = std::make_unique<Batch>();
    udp::Decoder decoder;
    for (;;) {
        pollfd fds[2] = {{sockets_->receive, POLLIN, 0}, {sockets_->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        // What waits, up to a bound, before the next poll (so a stop is seen).
        // While datagrams keep coming, it looks again for a short while
        // before it sleeps: a sleeping receiver costs every datagram's sender
        // a wake-up.
        auto lingerUntil = std::chrono::steady_clock::now() + kLinger;
        for (int taken = 0; taken < kDatagramsPerWake && fds[0].revents != 0;) {
            const int got = ReceiveBatch(*batch, decoder);
            if (got > 0) {
                taken += got;
                lingerUntil = std::chrono::steady_clock::now() + kLinger;
            } else if (std::chrono::steady_clock::now() > lingerUntil) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
    }
}

int MulticastBus::ReceiveBatch(Batch& batch, udp::Decoder& decoder) {
    batch.Reset();
    const int n = recvmmsg(sockets_->receive, batch.messages, kReceiveMessages, MSG_DONTWAIT, nullptr);
    if (n <= 0) return n;   // nothing more (EAGAIN), or an error the next poll shows again
    int datagrams = 0;
    for (int i = 0; i < n; ++i) {
        const mmsghdr& message = batch.messages[i];
        const size_t length = message.msg_len;
        const size_t segment = std::max<size_t>(batch.SegmentSize(unsigned(i)), 1);
        const size_t count = length == 0 ? 1 : (length + segment - 1) / segment;
        datagrams += int(count);
        if (SameAddress(batch.from[i], sockets_->self)) {
            ownDropped_.fetch_add(count, std::memory_order_relaxed);
        } else if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0) {   // larger than any run of frames
            bad_.fetch_add(1, std::memory_order_relaxed);
        } else {
            if (length == 0) Take(decoder, batch.bytes[i], 0);   // bad, and counted so
            for (size_t at = 0; at < length; at += segment) {
                Take(decoder, batch.bytes[i] + at, std::min(segment, length - at));
            }
        }
    }
    return datagrams;
}

void MulticastBus::Take(udp::Decoder& decoder, const uint8_t* bytes, size_t size) {
    udp::DecodedFrame decoded;
    switch (decoder.Decode(bytes, size, &decoded)) {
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
