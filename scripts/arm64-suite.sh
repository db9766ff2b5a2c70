#!/usr/bin/env bash
# Cross builds qbxl2 for 64-bit ARM Linux with Debian's aarch64 toolchain
# (cmake/arm64/toolchain-aarch64-linux-gnu.cmake) into build-arm64 and runs the
# suite there under qemu-user (ctest starts every program through
# qemu-aarch64 with the target's libraries, CMAKE_CROSSCOMPILING_EMULATOR).
# The SocketCAN suite against a kernel stays with the x86_64 VM run.
#   scripts/arm64-suite.sh [--build-only]
# JOBS sets the build and test parallelism (default: the number of cores),
# CMAKE_FLAGS adds configure options.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
CMAKE_FLAGS=${CMAKE_FLAGS:-}
dir=build-arm64

start=$SECONDS
# shellcheck disable=SC2086
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm64/toolchain-aarch64-linux-gnu.cmake" $CMAKE_FLAGS
cmake --build "$dir" -j"$JOBS"
echo "== arm64: built in $((SECONDS - start)) s"
[ "${1:-}" = --build-only ] && exit 0

start=$SECONDS
(cd "$dir" && ctest --output-on-failure -j"$JOBS")
echo "== arm64: suite under qemu-user in $((SECONDS - start)) s"
