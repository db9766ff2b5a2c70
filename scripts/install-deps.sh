#!/usr/bin/env bash
# Installs the build and test prerequisites that a fresh Debian 12 machine lacks.
# Does nothing when they are all present. `install-deps.sh fuzz` also installs
# clang and its runtime libraries with libFuzzer, for the fuzz targets.
# `install-deps.sh windows` also installs what the Windows build needs: the
# mingw-w64 cross compilers (the -posix variants, for std::thread),
# GoogleTest's sources to build for the target, and wine for 64- and 32-bit
# programs (which adds the i386 architecture to dpkg).
set -euo pipefail
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev)
windows=false
case "${1:-}" in
  fuzz) packages+=(clang libclang-rt-14-dev) ;;
  windows)
    windows=true
    packages+=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest wine wine64 wine32:i386)
    ;;
esac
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
if $windows && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
