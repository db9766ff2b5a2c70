#ifndef QBX_TESTS_MULTICAST_ISOLATED_NETWORK_H
#define QBX_TESTS_MULTICAST_ISOLATED_NETWORK_H

// The multicast tests run only where no datagram can leave the machine: in a
// network namespace of their own whose one interface is the loopback
// (scripts/in-netns.sh, which ctest runs them through; under wine with a
// wine server started inside it, scripts/wine-own-server.sh, since wine's
// server makes the sockets).

#if defined(_WIN32)
#include <winsock2.h>
#include <iphlpapi.h>
#else
#include <net/if.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qbx::test {

// The names of the network interfaces other than the loopback; false when
// they cannot be listed.
inline bool OtherInterfaces(std::string* others) {
#if defined(_WIN32)
    ULONG size = 16384;
    std::vector<unsigned char> room;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        room.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(room.data()), &size);
    }
    if (result == ERROR_NO_DATA) return true;
    if (result != NO_ERROR) return false;
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(room.data()); a != nullptr; a = a->Next) {
        if (a->IfType != IF_TYPE_SOFTWARE_LOOPBACK) *others += std::string(" ") + a->AdapterName;
    }
#else
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr) return false;
    for (struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::strcmp(i->if_name, "lo") != 0) *others += std::string(" ") + i->if_name;
    }
    if_freenameindex(interfaces);
#endif
    return true;
}

// Why the network tests cannot run here; empty when they can.
inline std::string NotIsolated() {
    if (const char* problem = std::getenv("QBX_NETNS_PROBLEM")) return problem;
    std::string others;
    if (!OtherInterfaces(&others)) return "cannot list the network interfaces";
    return others.empty() ? "" : "not in a network namespace of its own (interfaces:" + others +
                                     "): run it through scripts/in-netns.sh";
}

}  // namespace qbx::test

// In a test (with gtest included): skips it, with the reason, where it cannot run.
#define QBX_REQUIRE_ISOLATED_NETWORK()                 \
    do {                                               \
        const std::string why = ::qbx::test::NotIsolated(); \
        if (!why.empty()) GTEST_SKIP() << why;         \
    } while (0)

#endif
