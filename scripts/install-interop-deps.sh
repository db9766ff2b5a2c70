#!/usr/bin/env bash
# Installs the programs the interoperability tests judge our files with:
# python-can (reads candump logs; with msgpack, talks on the multicast bus),
# tshark (reads pcap), can-utils (log2asc), iproute2 (sets up the multicast
# tests' network namespace).
# Does nothing when they are all present. Non-interactive: tshark's package
# asks whether non-root users may capture; the answer is preseeded to "no".
set -euo pipefail
packages=(python3-can python3-msgpack tshark can-utils iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "please install as root: apt-get install ${missing[*]}" >&2; exit 1
  fi
else
  SUDO=
fi
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
