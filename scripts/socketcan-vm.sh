#!/usr/bin/env bash
# Runs the SocketCAN suite against a real Linux kernel: a qemu VM (TCG) boots
# Debian's kernel with an initramfs that holds busybox, iproute2's ip,
# can-utils and the test programs of the build folder with their shared
# libraries. The guest writes its result to the serial console; this script
# reads it from the console log and fails when the suite failed or the VM
# did not finish in time.
#   usage: scripts/socketcan-vm.sh [BUILD_DIR]
# QBX_VM_STEPS=bench runs only the benchmark (QBX_VM_BENCH_ARGS: its options,
# e.g. --benchmark_filter=Native); QBX_VM_STRACE=1 also packs strace and
# counts the system calls of the stream rows, QBX_VM_PERF=1 profiles them
# with perf (both for profiling only).
# The kernel package is kept in $QBX_VM_CACHE (default BUILD_DIR/vm), so
# several build folders can share one download.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
vm="$build/vm"
timeout_s=${QBX_VM_TIMEOUT:-600}

mkdir -p "$vm"
kernel_dir=$("$here/install-vm-deps.sh" "${QBX_VM_CACHE:-$vm}" | tail -n1)
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n1)
kver=${vmlinuz##*/vmlinuz-}

root="$vm/root"
rm -rf "$root"
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,suite,etc}

# Copies a program to the same path in the guest (stripped) with every shared
# library ldd lists, the loader included.
copy_program() {
  local src=$1 dst="$root$1"
  mkdir -p "$(dirname "$dst")"
  strip --strip-debug -o "$dst" "$src" 2>/dev/null || cp "$src" "$dst"
  chmod +x "$dst"
  ldd "$src" 2>/dev/null | grep -oE '/[^ ]+' | while read -r lib; do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

cp "$(command -v busybox)" "$root/bin/busybox"
ip_path=$(command -v ip)
copy_program "$ip_path"
if [ "$ip_path" != /usr/sbin/ip ]; then cp "$root$ip_path" "$root/usr/sbin/ip"; fi
for tool in cansend candump cangen; do copy_program "$(command -v $tool)"; done
if [ "${QBX_VM_STRACE:-0}" = 1 ]; then copy_program "$(command -v strace)"; fi
if [ "${QBX_VM_PERF:-0}" = 1 ]; then copy_program "$(readlink -f "$(command -v perf)")"; fi
programs=("$build/tests/test_host" "$build/tests/test_contract" "$build/tools/qbx")
[ -x "$build/bench/bench_socketcan" ] && programs+=("$build/bench/bench_socketcan")
for p in "${programs[@]}"; do
  [ -x "$p" ] || { echo "missing $p: build first (make test-socketcan builds it)" >&2; exit 1; }
  copy_program "$p"
done

# python3 with its standard library, python-can and the build's qbxl2 package,
# when the build has the package (not the sanitizer builds).
python=/usr/bin/python3
if [ -d "$build/python/qbxl2" ] && [ -x "$python" ]; then
  pyver=$("$python" -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
  copy_program "$(readlink -f "$python")"
  ln -sf "$pyver" "$root/usr/bin/python3"
  mkdir -p "$root/usr/lib/python3/dist-packages"
  (cd /usr/lib && tar cf - --exclude=test --exclude=idlelib --exclude=tkinter --exclude=ensurepip \
     --exclude=lib2to3 --exclude='config-*' "$pyver") | (cd "$root/usr/lib" && tar xf -)
  # (An extension module may need no library beyond the interpreter's: ldd then lists no path.)
  for so in /usr/lib/"$pyver"/lib-dynload/*.so "$build"/python/qbxl2/*.so; do copy_program "$so" || true; done
  (cd /usr/lib/python3/dist-packages && cp -a can msgpack wrapt packaging pkg_resources typing_extensions.py \
     "$root/usr/lib/python3/dist-packages/")
  mkdir -p "$root$build/python"
  cp -a "$build/python/qbxl2" "$build"/python/qbxl2-*.dist-info "$root$build/python/"
  cp "$here/../python/tests/socketcan_vm_check.py" "$root/suite/python_check.py"
  # python-can's reader beside bench_socketcan's rows, where the benchmark looks for it.
  source_dir=$(cd "$here/.." && pwd)
  mkdir -p "$root$source_dir/bench"
  cp "$source_dir/bench/socketcan_python.py" "$root$source_dir/bench/"
fi

# The CAN modules (plain .ko files of the package) and the module tree's name.
mods="lib/modules/$kver/kernel"
for m in net/can/can.ko net/can/can-raw.ko drivers/net/can/dev/can-dev.ko \
         drivers/net/can/vcan.ko drivers/net/can/sja1000/sja1000.ko \
         drivers/net/can/sja1000/kvaser_pci.ko; do
  mkdir -p "$root/$mods/$(dirname "$m")"
  cp "$kernel_dir/$mods/$m" "$root/$mods/$m"
done

cp "$here/vm/init" "$root/init"
chmod +x "$root/init"
cp "$here/vm/suite.sh" "$root/suite/suite.sh"
printf 'QBX_BUILD=%s\nQBX_SOURCE=%s\nQBX_VM_STEPS=%q\nQBX_VM_BENCH_ARGS=%q\nQBX_VM_STRACE=%q\nQBX_VM_PERF=%q\n' \
  "$build" "$(cd "$here/.." && pwd)" "${QBX_VM_STEPS:-all}" "${QBX_VM_BENCH_ARGS:-}" "${QBX_VM_STRACE:-0}" "${QBX_VM_PERF:-0}" \
  > "$root/suite/paths.sh"
echo "root:x:0:0:root:/:/bin/sh" > "$root/etc/passwd"

initrd="$vm/initramfs.gz"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet | gzip -1) > "$initrd"

log="$vm/console.log"
rm -f "$log"
start=$(date +%s)
set +e
# The guest's clock on the TSC, as on real machines: with the emulated HPET
# it chooses otherwise, every clock read is a system call (no vDSO path).
# QBX_VM_KERNEL_ARGS replaces these arguments.
kernel_args=${QBX_VM_KERNEL_ARGS-clocksource=tsc tsc=reliable}
# Two Kvaser PCI cards (SJA1000) on one emulated CAN bus give two real CAN
# interfaces (can0, can1) with bit timing besides vcan.
timeout "$timeout_s" qemu-system-x86_64 -machine q35 -accel tcg -m 1024 -smp 2 \
  -kernel "$vmlinuz" -initrd "$initrd" \
  -append "console=ttyS0 panic=-1 quiet loglevel=3 $kernel_args" \
  -object can-bus,id=canbus0 \
  -device kvaser_pci,canbus=canbus0 -device kvaser_pci,canbus=canbus0 \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -no-reboot -nographic -monitor none -serial "file:$log" </dev/null
qemu_rc=$?
set -e
elapsed=$(( $(date +%s) - start ))
grep -E '^QBX-VM' "$log" | tr -d '\r' || true
echo "VM run: ${elapsed}s (emulator exit $qemu_rc; console log $log)"
if [ $qemu_rc -eq 124 ]; then echo "the VM did not finish within ${timeout_s}s" >&2; exit 1; fi
if ! tr -d '\r' < "$log" | grep -qx 'QBX-VM-RESULT: PASS'; then
  echo "SocketCAN suite failed; see $log" >&2
  exit 1
fi
