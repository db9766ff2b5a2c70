#!/bin/sh
# Runs a program in a network namespace of its own whose only interface is the
# loopback, up with multicast on and the IPv4 and IPv6 multicast groups routed
# to it, so that no datagram the program sends can leave the machine. (The
# kernel turns an IPv6 route through the loopback into a reject route unless
# it is of type local; a local route delivers the groups' datagrams back on
# the loopback to the sockets that joined them.)
#   scripts/in-netns.sh PROGRAM [ARGS...]
# Where no such namespace can be made (not root, no user namespaces, no `ip`),
# the program runs as it is with QBX_NETNS_PROBLEM saying why: its network
# tests skip with that reason (and check for themselves that they are alone).
# Without IPv6 only the IPv6 tests skip (QBX_NETNS_IPV6_PROBLEM).
if unshare --net true 2>/dev/null && command -v ip >/dev/null 2>&1; then
  exec unshare --net sh -c '
    if ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo; then
      ip -6 route add local ff00::/8 dev lo table local 2>/dev/null ||
        export QBX_NETNS_IPV6_PROBLEM="no IPv6 multicast route on the loopback (IPv6 off in this kernel?)"
      exec "$@"
    fi
    QBX_NETNS_PROBLEM="the loopback interface could not be set up for multicast" exec "$@"' sh "$@"
fi
if command -v ip >/dev/null 2>&1; then
  QBX_NETNS_PROBLEM="unshare --net failed: a network namespace needs root (or user namespaces)"
else
  QBX_NETNS_PROBLEM="no ip command (iproute2) to set up the loopback interface"
fi
export QBX_NETNS_PROBLEM
exec "$@"
