#ifndef QBX_EMULATION_INSTALLED_MULTICAST_ADDRESSES_H
#define QBX_EMULATION_INSTALLED_MULTICAST_ADDRESSES_H

// The group's addresses and the comparison of source addresses, shared by
// the platforms' socket files (multicast_sockets.h): the socket address types
// are the same in POSIX sockets and Winsock 2.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>

#include "installed/multicast_sockets.h"
#include "installed/udp_datagram.h"

namespace qbx::emu::multicast {

#if defined(_WIN32)
using AddressLength = int;
#else
using AddressLength = socklen_t;
#endif

inline int DomainOf(MulticastFamily family) { return family == MulticastFamily::kIpv6 ? AF_INET6 : AF_INET; }

// The group's address (port included) and the wildcard address at the port.
inline void Addresses(MulticastFamily family, sockaddr_storage* group, sockaddr_storage* any, AddressLength* length) {
    *group = {};
    *any = {};
    if (family == MulticastFamily::kIpv6) {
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

inline bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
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

// The start of the message when the group cannot be joined.
inline std::string CannotJoin(MulticastFamily family) {
    return std::string("cannot join the group ") +
           (family == MulticastFamily::kIpv6 ? udp::kGroupIpv6 : udp::kGroupIpv4);
}

}  // namespace qbx::emu::multicast

#endif
