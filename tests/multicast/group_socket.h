#ifndef QBX_TESTS_MULTICAST_GROUP_SOCKET_H
#define QBX_TESTS_MULTICAST_GROUP_SOCKET_H

// A plain UDP socket that sends any bytes to python-can's IPv4 group, as
// another program on the group would (POSIX sockets or Winsock 2).

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <vector>

#include "installed/udp_datagram.h"

namespace qbx::test {

class GroupSocket {
public:
    GroupSocket() {
#if defined(_WIN32)
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
#endif
        socket_ = socket(AF_INET, SOCK_DGRAM, 0);
        group_.sin_family = AF_INET;
        group_.sin_port = htons(emu::udp::kPort);
        inet_pton(AF_INET, emu::udp::kGroupIpv4, &group_.sin_addr);
    }
    ~GroupSocket() {
#if defined(_WIN32)
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        if (started_) WSACleanup();
#else
        if (socket_ >= 0) close(socket_);
#endif
    }
    GroupSocket(const GroupSocket&) = delete;
    GroupSocket& operator=(const GroupSocket&) = delete;

    bool Ready() const {
#if defined(_WIN32)
        return socket_ != INVALID_SOCKET;
#else
        return socket_ >= 0;
#endif
    }

    // One datagram of `bytes`: true when all of it went.
    bool Send(const std::vector<uint8_t>& bytes) {
        const auto sent = sendto(socket_, reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), 0,
                                 reinterpret_cast<const sockaddr*>(&group_), sizeof group_);
        return sent >= 0 && size_t(sent) == bytes.size();
    }

private:
#if defined(_WIN32)
    SOCKET socket_ = INVALID_SOCKET;
    bool started_ = false;
#else
    int socket_ = -1;
#endif
    sockaddr_in group_{};
};

}  // namespace qbx::test

#endif
