#!/usr/bin/env bash
# Builds qbxl2 for 64-bit and 32-bit Windows with mingw-w64 and runs the suite
# under wine, headless, in a wine prefix of its own that is removed at the end.
#
#   scripts/windows-suite.sh [--build-only ARCH]... [ARCH]...
#
# ARCH is x86_64 or i686 (default: both, built and run). An architecture named
# with --build-only is built but its suite is not run. JOBS sets the build and
# test parallelism (default 8), CMAKE_FLAGS adds configure options. The build
# folders are build-win-ARCH.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-8}
CMAKE_FLAGS=${CMAKE_FLAGS:-}

run=()
build_only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build-only) build_only+=("$2"); shift 2 ;;
    x86_64|i686) run+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ ${#run[@]} -eq 0 ] && [ ${#build_only[@]} -eq 0 ]; then run=(x86_64 i686); fi

build() {
  local arch=$1 dir=build-win-$1
  local start=$SECONDS
  # shellcheck disable=SC2086
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows/toolchain-$arch-w64-mingw32.cmake" $CMAKE_FLAGS
  cmake --build "$dir" -j"$JOBS"
  echo "== $arch: built in $((SECONDS - start)) s"
}

for arch in "${build_only[@]}" "${run[@]}"; do build "$arch"; done
[ ${#run[@]} -eq 0 ] && exit 0

# One wine prefix and one persistent wineserver for the whole run: starting a
# wineserver for every test program is slow. The multicast tests are the
# exception: they run in a network namespace with a wine server of their own
# started inside it (scripts/in-netns.sh, scripts/wine-own-server.sh), since
# wine's server makes the sockets.
WINEPREFIX=$(mktemp -d /tmp/qbx-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
finish() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap finish EXIT
wineserver -p
wineboot -i >/dev/null 2>&1

for arch in "${run[@]}"; do
  start=$SECONDS
  (cd "build-win-$arch" && ctest --output-on-failure -j"$JOBS")
  echo "== $arch: suite under wine in $((SECONDS - start)) s"
done
