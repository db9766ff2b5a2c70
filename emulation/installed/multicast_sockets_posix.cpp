#include "installed/multicast_sockets.h"

#include <fcntl.h>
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
#include <cstring>
#include <vector>

#include "installed/multicast_addresses.h"

namespace qbx::emu {

namespace {

using multicast::AddressLength;

constexpr unsigned kReceiveMessages = 16;   // recvmmsg
constexpr int kReceiveRoom = 4 << 20;

std::string SystemProblem(const std::string& what) { return what + ": " + std::strerror(errno); }

void CloseSocket(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

void Poke(int fd) {
    const char byte = 1;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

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

// The sending thread's buffers for one sendmmsg call.
struct SendMessages {
    static constexpr unsigned kMax = MulticastSockets::kDatagramsPerSend;
    size_t lengths[kMax];
    iovec parts[kMax];
    mmsghdr messages[kMax];
    unsigned datagramsOf[kMax];   // per message
#if defined(QBX_UDP_SEGMENTS)
    // A message's segment size (UDP_SEGMENT), for messages of several datagrams.
    union Control {
        char bytes[CMSG_SPACE(sizeof(uint16_t))];
        cmsghdr align;
    } control[kMax];
#endif
};

// The receiving thread's buffers for one recvmmsg call. Where the socket
// takes a sender's run of datagrams whole (UDP_GRO), one message holds them
// back to back and says their size: a message may be a run's full size.
struct ReceiveMessages {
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

// The sockets, the pipes that wake the receiving thread (to stop) and the
// sending thread, and each thread's buffers.
struct MulticastSockets::State {
    int receive = -1;
    int send = -1;
    int wake[2] = {-1, -1};
    int sendWake[2] = {-1, -1};   // non-blocking
    sockaddr_storage self{};      // the sending socket's address
    bool segments = true;         // several datagrams in one message (UDP_SEGMENT); the sending thread's
    SendMessages out{};
    const std::unique_ptr<ReceiveMessages> in = std::make_unique<ReceiveMessages>();

    ~State() {
        CloseSocket(receive);
        CloseSocket(send);
        CloseSocket(wake[0]);
        CloseSocket(wake[1]);
        CloseSocket(sendWake[0]);
        CloseSocket(sendWake[1]);
    }

    bool Open(MulticastFamily family, std::string* problem);
    bool OpenReceive(int domain, const sockaddr* any, AddressLength length, std::string* problem);
    // The messages of out's first `ready` datagrams.
    unsigned BuildMessages(unsigned ready);
};

bool MulticastSockets::State::Open(MulticastFamily family, std::string* problem) {
    const int domain = multicast::DomainOf(family);
    sockaddr_storage group, any;
    AddressLength length = 0;
    multicast::Addresses(family, &group, &any, &length);
    if (!OpenReceive(domain, reinterpret_cast<const sockaddr*>(&any), length, problem)) return false;
    if (!JoinGroup(receive, domain, group)) {
        *problem = SystemProblem(multicast::CannotJoin(family));
        return false;
    }
    send = socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (send < 0 || !SetHopLimit(send, domain) ||
        connect(send, reinterpret_cast<const sockaddr*>(&group), length) != 0) {
        *problem = SystemProblem("cannot set up the sending socket");
        return false;
    }
    AddressLength selfLength = sizeof self;
    if (getsockname(send, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0) {
        *problem = SystemProblem("cannot read the sending socket's address");
        return false;
    }
#if defined(__linux__)
    FilterOwnDatagrams(receive, self);   // an optimisation: own datagrams are dropped in Receive anyway
#endif
    if (pipe2(wake, O_CLOEXEC) != 0 || pipe2(sendWake, O_CLOEXEC | O_NONBLOCK) != 0) {
        *problem = SystemProblem("cannot make the wake-up pipe");
        return false;
    }
    return true;
}

bool MulticastSockets::State::OpenReceive(int domain, const sockaddr* any, AddressLength length,
                                          std::string* problem) {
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

std::unique_ptr<MulticastSockets> MulticastSockets::Open(MulticastFamily family, std::string* problem) {
    auto state = std::make_unique<State>();
    std::string why;
    if (!state->Open(family, &why)) {
        if (problem) *problem = why;
        return nullptr;
    }
    return std::unique_ptr<MulticastSockets>(new MulticastSockets(std::move(state)));
}

MulticastSockets::MulticastSockets(std::unique_ptr<State> state) : state_(std::move(state)) {}
MulticastSockets::~MulticastSockets() = default;

bool MulticastSockets::WaitForDatagrams() {
    for (;;) {
        pollfd fds[2] = {{state_->receive, POLLIN, 0}, {state_->wake[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (fds[1].revents != 0) return false;
        if (fds[0].revents != 0) return true;
    }
}

void MulticastSockets::StopReceiving() { Poke(state_->wake[1]); }

int MulticastSockets::Receive(DatagramSink& sink) {
    ReceiveMessages& batch = *state_->in;
    batch.Reset();
    const int n = recvmmsg(state_->receive, batch.messages, kReceiveMessages, MSG_DONTWAIT, nullptr);
    if (n <= 0) return n;   // nothing more (EAGAIN), or an error the next poll shows again
    int datagrams = 0;
    for (int i = 0; i < n; ++i) {
        const mmsghdr& message = batch.messages[i];
        const size_t length = message.msg_len;
        const size_t segment = std::max<size_t>(batch.SegmentSize(unsigned(i)), 1);
        const size_t count = length == 0 ? 1 : (length + segment - 1) / segment;
        datagrams += int(count);
        if (multicast::SameAddress(batch.from[i], state_->self)) {
            sink.OnOwn(count);
        } else if ((message.msg_hdr.msg_flags & MSG_TRUNC) != 0) {   // larger than any run of frames
            sink.OnOversized();
        } else {
            if (length == 0) sink.OnDatagram(batch.bytes[i], 0);   // bad, and counted so
            for (size_t at = 0; at < length; at += segment) {
                sink.OnDatagram(batch.bytes[i] + at, std::min(segment, length - at));
            }
        }
    }
    return datagrams;
}

// One message per run of datagrams: where the system cuts a message into
// datagrams of one size itself (UDP segmentation offload, Linux), a run
// costs one trip through the stack instead of one per datagram; receivers
// see the same datagrams either way.
unsigned MulticastSockets::State::BuildMessages(unsigned ready) {
#if defined(QBX_UDP_SEGMENTS)
    const bool runs = segments;
#else
    const bool runs = false;
#endif
    unsigned messages = 0;
    for (unsigned first = 0; first < ready; ++messages) {
        const unsigned end = RunFrom(out.lengths, first, ready, runs);
        mmsghdr& message = out.messages[messages];
        message = {};
        message.msg_hdr.msg_iov = &out.parts[first];
        message.msg_hdr.msg_iovlen = end - first;
        out.datagramsOf[messages] = end - first;
#if defined(QBX_UDP_SEGMENTS)
        if (end - first > 1) {
            message.msg_hdr.msg_control = out.control[messages].bytes;
            message.msg_hdr.msg_controllen = sizeof out.control[messages].bytes;
            cmsghdr* header = CMSG_FIRSTHDR(&message.msg_hdr);
            header->cmsg_level = SOL_UDP;
            header->cmsg_type = UDP_SEGMENT;
            header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
            const uint16_t size = uint16_t(out.lengths[first]);
            std::memcpy(CMSG_DATA(header), &size, sizeof size);
        }
#endif
        first = end;
    }
    return messages;
}

size_t MulticastSockets::Send(const uint8_t* const* datagrams, const size_t* lengths, size_t count) {
    State& s = *state_;
    unsigned ready = unsigned(std::min<size_t>(count, kDatagramsPerSend));
    for (unsigned i = 0; i < ready; ++i) {
        s.out.lengths[i] = lengths[i];
        s.out.parts[i] = {const_cast<uint8_t*>(datagrams[i]), lengths[i]};
    }
    unsigned messages = s.BuildMessages(ready);
    size_t earlier = 0;   // datagrams sent before a fall back to one per message
    unsigned datagramsDone = 0;
    for (unsigned done = 0; done < messages;) {
        const int n = sendmmsg(s.send, s.out.messages + done, messages - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 && s.segments && s.out.datagramsOf[done] > 1) {
            // No segmentation here (an older kernel, an interface that refuses
            // it): one datagram per message from now on, the rest again.
            s.segments = false;
            for (unsigned i = 0; i < ready - datagramsDone; ++i) {
                s.out.parts[i] = s.out.parts[datagramsDone + i];
                s.out.lengths[i] = s.out.lengths[datagramsDone + i];
            }
            earlier += datagramsDone;
            ready -= datagramsDone;
            datagramsDone = 0;
            messages = s.BuildMessages(ready);
            done = 0;
            continue;
        }
        if (n <= 0) break;   // the rest is lost
        for (int i = 0; i < n; ++i) datagramsDone += s.out.datagramsOf[done + unsigned(i)];
        done += unsigned(n);
    }
    return earlier + datagramsDone;
}

void MulticastSockets::SleepUntilWoken() {
    pollfd wake = {state_->sendWake[0], POLLIN, 0};
    poll(&wake, 1, -1);
    char drained[64];
    while (::read(state_->sendWake[0], drained, sizeof drained) > 0) {
    }
}

void MulticastSockets::WakeSender() { Poke(state_->sendWake[1]); }

}  // namespace qbx::emu
