# The SocketCAN suite inside the VM. Each step prints "QBX-VM: <step> PASS|FAIL";
# the suite fails when any step fails. The test programs sit at the paths they
# were built at, so the paths compiled into them (the qbx tool's) hold here too.
. /suite/paths.sh
export QBX_SOCKETCAN_REQUIRED=1   # a missing CAN socket fails instead of skipping
# A sanitized build stops at its first finding, as in CI.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
failed=0
step() {
  name=$1; shift
  echo "QBX-VM: $name START"
  if "$@"; then echo "QBX-VM: $name PASS"; else echo "QBX-VM: $name FAIL"; failed=1; fi
}
if [ "$QBX_VM_STEPS" != bench ]; then
  step host "$QBX_BUILD/tests/test_host" --gtest_color=no
  step contract "$QBX_BUILD/tests/test_contract" --gtest_filter='*SocketCan*' --gtest_color=no
  if [ -f /suite/python_check.py ]; then
    step python env PYTHONPATH="$QBX_BUILD/python" python3 /suite/python_check.py
  fi
fi
if [ -x "$QBX_BUILD/bench/bench_socketcan" ]; then
  # shellcheck disable=SC2086
  step bench "$QBX_BUILD/bench/bench_socketcan" --benchmark_min_time=0.5 --benchmark_color=false $QBX_VM_BENCH_ARGS
  if [ "$QBX_VM_STRACE" = 1 ]; then
    # System calls per frame (the figures of a traced run are no CPU measure).
    for row in NativeStreamAt1Mbit VcanStreamAt1Mbit NativeStreamAt1MbitBudget1ms VcanStreamAt1MbitBudget1ms; do
      echo "QBX-VM: strace $row"
      rm -f /tmp/st.*
      strace -ff -o /tmp/st "$QBX_BUILD/bench/bench_socketcan" --benchmark_filter="^$row/" >/dev/null
      # Per thread or process with many calls: the calls by name.
      for f in /tmp/st.*; do
        [ "$(wc -l < "$f")" -gt 1000 ] || continue
        sed -n 's/^\([a-z_0-9]*\)(.*/\1/p' "$f" | sort | uniq -c | sort -rn | head -6 | tr '\n' ' ' |
          sed "s|^|QBX-VM: strace ${f#/tmp/st.}: |"; echo
      done
      rm -f /tmp/st.*
    done
  fi
  if [ "$QBX_VM_PERF" = 1 ]; then
    for row in NativeStreamAt1Mbit NativeStreamAt1MbitBudget1ms; do
      echo "QBX-VM: perf $row"
      perf record -q -e cpu-clock -F 20000 -o /tmp/perf.data "$QBX_BUILD/bench/bench_socketcan" \
        --benchmark_filter="^$row/" >/dev/null
      perf report -i /tmp/perf.data --stdio --no-children --sort dso,sym 2>/dev/null | grep -v '^#' | grep -v '^$' | head -60
    done
  fi
fi
[ $failed -eq 0 ]
