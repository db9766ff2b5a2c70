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
step host "$QBX_BUILD/tests/test_host" --gtest_color=no
step contract "$QBX_BUILD/tests/test_contract" --gtest_filter='*SocketCan*' --gtest_color=no
if [ -f /suite/python_check.py ]; then
  step python env PYTHONPATH="$QBX_BUILD/python" python3 /suite/python_check.py
fi
if [ -x "$QBX_BUILD/bench/bench_socketcan" ]; then
  step bench "$QBX_BUILD/bench/bench_socketcan" --benchmark_min_time=0.5
fi
[ $failed -eq 0 ]
