#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan; line tables as debug
# information, which the reports need) into build-fuzz and runs
# each for SECONDS seconds from its seed corpus in fuzz/corpus/<target>/.
# New inputs go to build-fuzz/corpus/<target>/ (the repository's seeds stay
# as they are); a failing input is saved in build-fuzz/artifacts/. Prints the
# executions of every target and exits non-zero when one fails.
#   scripts/run-fuzz.sh [SECONDS] [JOBS] [RUNS]
# JOBS is the build's parallelism, RUNS the number of targets that run at the
# same time (default 1; each fuzzer uses one core).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${2:-4}
runs=${3:-1}
build=build-fuzz

scripts/install-deps.sh fuzz
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DQBX_BUILD_FUZZ=ON \
  -DQBX_BUILD_TESTS=OFF -DQBX_BUILD_BENCH=OFF -DQBX_BUILD_TOOLS=OFF -DQBX_BUILD_SOAK=OFF -DQBX_WERROR=ON \
  -DQBX_DEBUG_INFO=lines >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
mkdir -p "$build/artifacts"

# One target for the time budget; its result line goes to $build/<target>.result.
run_target() {
  local program=$1 name status runs
  name=$(basename "$program")
  local work="$build/corpus/$name" log="$build/$name.log"
  mkdir -p "$work"
  if "$program" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/artifacts/$name-" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    status=ok
  else
    status=FAILED
  fi
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$log" | grep -oE '[0-9]+$' || echo "?")
  printf '%-22s %-6s %12s executions in %ss\n' "$name" "$status" "$runs" "$seconds" > "$build/$name.result"
}

programs=()
for program in "$build"/fuzz/fuzz_*; do
  [ -x "$program" ] && programs+=("$program")
done
running=0
for program in "${programs[@]}"; do
  if [ "$running" -ge "$runs" ]; then
    wait -n
    running=$((running - 1))
  fi
  rm -f "$build/$(basename "$program").result"
  run_target "$program" &
  running=$((running + 1))
done
wait

failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  cat "$build/$name.result" 2>/dev/null || echo "$name: no result"
  if ! grep -qs " ok " "$build/$name.result"; then
    failed=1
    tail -n 30 "$build/$name.log"
  fi
done
exit $failed
