#ifndef QBX_TESTS_MULTICAST_ISOLATED_NETWORK_H
#define QBX_TESTS_MULTICAST_ISOLATED_NETWORK_H

// The multicast tests run only where no datagram can leave the machine: in a
// network namespace of their own whose one interface is the loopback
// (scripts/in-netns.sh, which ctest runs them through).

#include <net/if.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace qbx::test {

// Why the network tests cannot run here; empty when they can.
inline std::string NotIsolated() {
    if (const char* problem = std::getenv("QBX_NETNS_PROBLEM")) return problem;
    struct if_nameindex* interfaces = if_nameindex();
    if (interfaces == nullptr) return "cannot list the network interfaces";
    std::string others;
    for (struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
        if (std::strcmp(i->if_name, "lo") != 0) others += std::string(" ") + i->if_name;
    }
    if_freenameindex(interfaces);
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
