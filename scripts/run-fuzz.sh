#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build-fuzz and runs
# each for SECONDS seconds from its seed corpus in fuzz/corpus/<target>/.
# New inputs go to build-fuzz/corpus/<target>/ (the repository's seeds stay
# as they are); a failing input is saved in build-fuzz/artifacts/. Prints the
# executions of every target and exits non-zero when one fails.
#   scripts/run-fuzz.sh [SECONDS] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${2:-4}
build=build-fuzz

scripts/install-deps.sh fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQBX_BUILD_FUZZ=ON \
  -DQBX_BUILD_TESTS=OFF -DQBX_BUILD_BENCH=OFF -DQBX_BUILD_TOOLS=OFF -DQBX_BUILD_SOAK=OFF -DQBX_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/artifacts"
failed=0
for program in "$build"/fuzz/fuzz_*; do
  [ -x "$program" ] || continue
  name=$(basename "$program")
  work="$build/corpus/$name"
  mkdir -p "$work"
  log="$build/$name.log"
  if "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed=1
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  printf '%-22s %-6s %12s executions in %ss\n' "$name" "$status" "$runs" "$seconds"
  [ "$status" = ok ] || tail -n 30 "$log"
done
exit $failed
