#include "installed/multicast_addresses.h"   // winsock2.h before windows.h
#include "installed/multicast_sockets.h"

#include <windows.h>

#include <algorithm>

namespace qbx::emu {

namespace {

using multicast::AddressLength;

constexpr int kReceiveMessages = 16;   // datagrams per Receive
constexpr int kReceiveRoom = 4 << 20;

std::string SystemProblem(const std::string& what, int error) {
    return what + ": Winsock error " + std::to_string(error);
}

// Winsock is started once per process and left running: the bus's sockets
// may live until the process ends.
int StartWinsock() {
    static const int result = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data);
    }();
    return result;
}

void CloseSocket(SOCKET& s) {
    if (s != INVALID_SOCKET) closesocket(s);
    s = INVALID_SOCKET;
}

void CloseEvent(HANDLE& h) {
    if (h != nullptr) CloseHandle(h);
    h = nullptr;
}

bool SetOption(SOCKET s, int level, int name, DWORD value) {
    return setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

// Hop limit 1 and the group's datagrams looped back to this host's members
// (Winsock's default, said explicitly; it applies to the receiving socket).
bool SetScope(SOCKET s, int domain) {
    const DWORD hops = udp::kHopLimit;
    return domain == AF_INET6
               ? SetOption(s, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, hops) &&
                     SetOption(s, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, 1)
               : SetOption(s, IPPROTO_IP, IP_MULTICAST_TTL, hops) && SetOption(s, IPPROTO_IP, IP_MULTICAST_LOOP, 1);
}

bool JoinGroup(SOCKET s, int domain, const sockaddr_storage& group) {
    if (domain == AF_INET6) {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = reinterpret_cast<const sockaddr_in6&>(group).sin6_addr;
        request.ipv6mr_interface = 0;
        return setsockopt(s, IPPROTO_IPV6, IPV6_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request),
                          sizeof request) == 0;
    }
    ip_mreq request{};
    request.imr_multiaddr = reinterpret_cast<const sockaddr_in&>(group).sin_addr;
    request.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&request), sizeof request) == 0;
}

}  // namespace

// The sockets; the receiving socket's readiness event (which also makes it
// non-blocking), the event that stops the receiving thread, the one that
// wakes the sending thread; the receiving thread's buffer. No socket filter
// here: Receive drops the bus's own datagrams by their source.
struct MulticastSockets::State {
    SOCKET receive = INVALID_SOCKET;
    SOCKET send = INVALID_SOCKET;
    HANDLE readable = nullptr;   // manual reset, set by Winsock (FD_READ)
    HANDLE stop = nullptr;       // manual reset: stays set
    HANDLE sendWake = nullptr;   // auto reset
    sockaddr_storage self{};
    static constexpr size_t kMessageBytes = 65536;
    const std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kMessageBytes);

    ~State() {
        CloseSocket(receive);
        CloseSocket(send);
        CloseEvent(readable);
        CloseEvent(stop);
        CloseEvent(sendWake);
    }

    bool Open(MulticastFamily family, std::string* problem);
    bool OpenReceive(int domain, const sockaddr* any, AddressLength length, std::string* problem);
};

bool MulticastSockets::State::Open(MulticastFamily family, std::string* problem) {
    if (const int error = StartWinsock(); error != 0) {
        *problem = SystemProblem("cannot start Winsock", error);
        return false;
    }
    const int domain = multicast::DomainOf(family);
    sockaddr_storage group, any;
    AddressLength length = 0;
    multicast::Addresses(family, &group, &any, &length);
    if (!OpenReceive(domain, reinterpret_cast<const sockaddr*>(&any), length, problem)) return false;
    if (!JoinGroup(receive, domain, group)) {
        *problem = SystemProblem(multicast::CannotJoin(family), WSAGetLastError());
        return false;
    }
    send = socket(domain, SOCK_DGRAM, IPPROTO_UDP);
    if (send == INVALID_SOCKET || !SetScope(send, domain) ||
        connect(send, reinterpret_cast<const sockaddr*>(&group), length) != 0) {
        *problem = SystemProblem("cannot set up the sending socket", WSAGetLastError());
        return false;
    }
    AddressLength selfLength = sizeof self;
    if (getsockname(send, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0) {
        *problem = SystemProblem("cannot read the sending socket's address", WSAGetLastError());
        return false;
    }
    readable = WSACreateEvent();
    stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    sendWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (readable == WSA_INVALID_EVENT || stop == nullptr || sendWake == nullptr ||
        WSAEventSelect(receive, readable, FD_READ) != 0) {
        if (readable == WSA_INVALID_EVENT) readable = nullptr;
        *problem = SystemProblem("cannot make the wake-up events", WSAGetLastError());
        return false;
    }
    return true;
}

bool MulticastSockets::State::OpenReceive(int domain, const sockaddr* any, AddressLength length,
                                          std::string* problem) {
    receive = socket(domain, SOCK_DGRAM, IPPROTO_UDP);
    if (receive == INVALID_SOCKET || !SetOption(receive, SOL_SOCKET, SO_REUSEADDR, 1) ||
        bind(receive, any, length) != 0) {
        *problem = SystemProblem("cannot bind UDP port 43113", WSAGetLastError());
        return false;
    }
    // Room for a burst while the receiving thread is not running; the loop
    // back of the group's datagrams to this socket.
    SetOption(receive, SOL_SOCKET, SO_RCVBUF, kReceiveRoom);
    SetScope(receive, domain);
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
    const HANDLE events[2] = {state_->stop, state_->readable};
    const DWORD which = WaitForMultipleObjects(2, events, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 + 1) return false;   // stopped, or the wait failed
    WSANETWORKEVENTS happened;
    WSAEnumNetworkEvents(state_->receive, state_->readable, &happened);   // resets the event
    return true;
}

void MulticastSockets::StopReceiving() { SetEvent(state_->stop); }

int MulticastSockets::Receive(DatagramSink& sink) {
    int datagrams = 0;
    for (; datagrams < kReceiveMessages; ++datagrams) {
        sockaddr_storage from{};
        AddressLength fromLength = sizeof from;
        const int n = recvfrom(state_->receive, state_->buffer.get(), int(State::kMessageBytes), 0,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            const int error = WSAGetLastError();
            if (error == WSAEMSGSIZE) {   // larger than any run of frames: cut, and bad
                sink.OnOversized();
                continue;
            }
            // Nothing more (WSAEWOULDBLOCK, which also re-arms the event), or
            // an error the next wait shows again.
            break;
        }
        if (multicast::SameAddress(from, state_->self)) {
            sink.OnOwn(1);
        } else {
            sink.OnDatagram(reinterpret_cast<const uint8_t*>(state_->buffer.get()), size_t(n));
        }
    }
    return datagrams;
}

size_t MulticastSockets::Send(const uint8_t* const* datagrams, const size_t* lengths, size_t count) {
    count = std::min(count, kDatagramsPerSend);
    for (size_t i = 0; i < count; ++i) {
        const int length = int(lengths[i]);   // at most udp::kMaxEncodedBytes
        if (::send(state_->send, reinterpret_cast<const char*>(datagrams[i]), length, 0) != length) return i;
    }
    return count;
}

void MulticastSockets::SleepUntilWoken() { WaitForSingleObject(state_->sendWake, INFINITE); }

void MulticastSockets::WakeSender() { SetEvent(state_->sendWake); }

}  // namespace qbx::emu
