#!/usr/bin/env bash
# Installs the build and test prerequisites that a fresh Debian 12 machine lacks,
# and nothing else: only the missing packages of the group asked for (with the
# dependencies apt needs for them, no recommended extras, no upgrade of the
# system). Says what it installs before it does; does nothing when all are
# present.
#   scripts/install-deps.sh           the native build: compilers, GoogleTest, Google Benchmark,
#                                     msgpack-cxx (the multicast bus's datagrams), tmux (the
#                                     terminal of the qbx stats view test), python3 headers,
#                                     pybind11, python-can and pytest
#   scripts/install-deps.sh library   what `make install` needs: compiler, CMake, pkg-config,
#                                     msgpack-cxx, python3 headers and pybind11
#   scripts/install-deps.sh fuzz      also clang and its runtime libraries with libFuzzer
#   scripts/install-deps.sh windows   the Windows build: the mingw-w64 cross compilers (the
#                                     -posix variants, for std::thread), GoogleTest's sources
#                                     to build for the target, msgpack-cxx (header-only, its
#                                     headers serve the target too), and wine for 64- and
#                                     32-bit programs (which adds the i386 architecture to dpkg)
#   scripts/install-deps.sh arm64     the 64-bit ARM build: Debian's aarch64 cross compiler
#                                     (with the target's C and C++ libraries), qemu-user to
#                                     run its programs, GoogleTest's sources
# QBX_DEPS_PLAN_ONLY=1 prints what would be installed (and upgraded) and stops.
set -euo pipefail
group=${1:-native}
# python3-dev and pybind11-dev build the Python package; python3-can and
# python3-pytest run its tests.
python=(python3-dev pybind11-dev)
native=(cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libmsgpack-cxx-dev tmux
        "${python[@]}" python3-can python3-pytest)
case "$group" in
  native) packages=("${native[@]}") ;;
  library) packages=(cmake g++ make pkg-config libmsgpack-cxx-dev "${python[@]}") ;;
  fuzz) packages=("${native[@]}" clang libclang-rt-14-dev) ;;
  windows)
    packages=(cmake make g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix googletest
              libmsgpack-cxx-dev wine wine64 wine32:i386) ;;
  arm64) packages=(cmake make g++-aarch64-linux-gnu qemu-user googletest) ;;
  *) echo "unknown group: $group (native, library, fuzz, windows or arm64)" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "install-deps ($group): installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null; then SUDO=sudo; else
    echo "please install as root: apt-get install --no-install-recommends ${missing[*]}" >&2; exit 1
  fi
else
  SUDO=
fi
if [ "$group" = windows ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "install-deps ($group): adding the i386 architecture to dpkg (for wine32)"
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -q
install=(apt-get install -y -q --no-install-recommends)
# apt's plan first: the packages it adds for these, and any installed package
# it must bring to a newer version for them (a library that the new packages
# need in a newer version; with i386 both architectures' copies of a library
# must match). Nothing else is upgraded.
plan=$(DEBIAN_FRONTEND=noninteractive "${install[@]}" -s "${missing[@]}" | grep '^Inst ' || true)
new=$(grep -v '^Inst [^ ]* \[' <<<"$plan" | awk '{print $2}' | tr '\n' ' ')
upgraded=$(grep '^Inst [^ ]* \[' <<<"$plan" | awk '{print $2}' | tr '\n' ' ')
echo "install-deps ($group): new packages, dependencies included: ${new:-none}"
[ -z "$upgraded" ] || echo "install-deps ($group): installed packages these need in a newer version: $upgraded"
[ "${QBX_DEPS_PLAN_ONLY:-0}" = 1 ] && exit 0
DEBIAN_FRONTEND=noninteractive $SUDO "${install[@]}" "${missing[@]}"
