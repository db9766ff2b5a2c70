#!/usr/bin/env bash
# Installs what the SocketCAN tests in the VM need on a fresh Debian 12 machine:
# the emulator, a static busybox for the guest, cpio, can-utils (the independent
# peer), iproute2 (its `ip` creates the vcan links) and binutils (strip); then
# fetches the Debian kernel package once and extracts it under the cache folder
# given as the first argument. Prints the kernel folder's path at the end.
set -euo pipefail
cache=${1:?usage: install-vm-deps.sh CACHE_DIR}
packages=(qemu-system-x86 busybox-static cpio can-utils iproute2 binutils gzip)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    [ ${#missing[@]} -eq 0 ] || { echo "please install as root: apt-get install ${missing[*]}" >&2; exit 1; }
  fi
fi
updated=no
if [ ${#missing[@]} -ne 0 ]; then
  echo "installing: ${missing[*]}" >&2
  $SUDO apt-get update -q >&2
  updated=yes
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi

# The kernel: the image package that linux-image-amd64 depends on.
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
image=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$image" ] && [ "$updated" = no ]; then
  $SUDO apt-get update -q >&2
  image=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
fi
[ -n "$image" ] || { echo "no linux-image package found (apt-get update?)" >&2; exit 1; }
kernel_dir="$cache/$image"
if [ ! -f "$kernel_dir/.extracted" ]; then
  rm -rf "$kernel_dir" "$cache"/download
  mkdir -p "$cache/download"
  # apt's sandbox user must be able to write the download folder.
  chmod 777 "$cache/download"
  (cd "$cache/download" && apt-get download -q "$image" >&2)
  dpkg-deb -x "$cache"/download/"$image"_*.deb "$kernel_dir"
  rm -rf "$cache/download"
  touch "$kernel_dir/.extracted"
fi
echo "$kernel_dir"
