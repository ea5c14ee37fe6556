#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The VM run: the library's integration tests against the vider test module,
# inside a QEMU machine (TCG) that boots Debian's own kernel.
#
#   bash vmtest/run.sh
#
# Installs what it needs, builds the module against the kernel's headers and
# the library with its integration tests in build-vm/, packs them with
# busybox into an initramfs, boots it and reads the result. Exits 0 only when
# every test inside the machine passed; a failed test, a failed build, a
# kernel panic or a machine that does not finish within FLR_VM_TIMEOUT
# seconds (default 240) fail the run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=${FLR_VM_BUILD_DIR:-$repo/build-vm}
vm_timeout=${FLR_VM_TIMEOUT:-240}
jobs=${FLR_VM_JOBS:-2}

step() { printf '\n=== vmtest: %s (%(%T)T)\n' "$1" -1; }

step "packages"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends \
  qemu-system-x86 linux-headers-amd64 busybox-static cpio make gcc libc6-dev \
  cmake g++ libgtest-dev libcli11-dev nlohmann-json3-dev >/dev/null

# The headers' metapackage names the kernel; the image must be that very
# build, so it is fetched at the headers' exact version.
kernel=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 | sed -n 's/^linux-headers-\([^ ,]*\).*/\1/p')
version=$(dpkg-query -W -f='${Version}' "linux-headers-$kernel")
kdir=/usr/src/linux-headers-$kernel
if [ -z "$kernel" ] || [ ! -d "$kdir" ]; then
  echo "vmtest: no kernel headers found" >&2
  exit 1
fi
echo "vmtest: kernel $kernel, version $version"

step "kernel image"
# Only vmlinuz is taken: installing the package would build an initramfs
# for this machine for nothing.
mkdir -p "$build/kernel"
vmlinuz=$build/kernel/vmlinuz-$kernel-$version
if [ ! -s "$vmlinuz" ]; then
  rm -f "$build"/kernel/*.deb
  (cd "$build/kernel" && apt-get download -qq -o APT::Sandbox::User=root "linux-image-$kernel=$version")
  dpkg-deb --fsys-tarfile "$build"/kernel/linux-image-"$kernel"_*.deb |
    tar -xO "./boot/vmlinuz-$kernel" > "$vmlinuz.part"
  mv "$vmlinuz.part" "$vmlinuz"
  rm -f "$build"/kernel/*.deb
fi

step "module"
make -s -C kmod O_DIR="$build/kmod" KDIR="$kdir"

step "library and integration tests"
cmake -S vmtest -B "$build" -DFLR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j"$jobs" --target flr_vm_integration vm_exit vider-sim vider-record replay_probe random_ioctl

step "initramfs"
# vider-sim finds the recorder at ../lib/vider/ from its own directory.
bash vmtest/make-initramfs.sh "$build/initramfs.cpio.gz" "$build/kmod/vider.ko" \
  "$build/integration/flr_vm_integration" "$build/vm_exit" \
  "$build/flrdriver/simdriver/tools/vider-sim=/bin/vider-sim" \
  "$build/flrdriver/simdriver/replay/libvider-record.so=/lib/vider/libvider-record.so" \
  "$build/replay_probe=/bin/replay_probe" \
  "$build/integration/random_ioctl=/bin/random_ioctl"

step "boot"
log=$build/serial.log
rm -f "$log"
set +e
timeout --kill-after=10 "$vm_timeout" qemu-system-x86_64 -accel tcg,thread=multi -m 512 -smp 2 \
  -display none -monitor none -serial "file:$log" -no-reboot \
  -kernel "$vmlinuz" -initrd "$build/initramfs.cpio.gz" \
  -append "console=ttyS0 panic=-1 oops=panic panic_on_warn=1 quiet" \
  -device isa-debug-exit,iobase=0xf4,iosize=0x04 </dev/null
qemu_status=$?
set -e
touch "$log"
# The firmware's screen control sequences and the serial line's carriage
# returns are dropped, so the log reads as plain lines.
sed -e 's/\r$//' -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$log" > "$log.txt"
cat "$log.txt"

step "replay on the host"
# The recording and the program's output, off the console, then replayed
# here by this build's CTest: the same output without the module.
replay=$build/vm-replay
rm -rf "$replay"
mkdir -p "$replay"
replay_status=0
for part in recording output arguments; do
  sed -n "/^vmtest: replay $part begin\$/,/^vmtest: replay $part end\$/p" "$log.txt" | sed '1d;$d' |
    base64 -d > "$replay/$part" || replay_status=1
done
if [ "$replay_status" -eq 0 ]; then
  ctest --test-dir "$build" --output-on-failure || replay_status=1
fi

step "result"
passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' "$log.txt" | tail -n 1)
failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\{0,1\}, listed below.*/\1/p' "$log.txt" | tail -n 1)
# vm_exit 0 makes QEMU exit with (0 << 1) | 1 = 1; anything else is a failure.
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
  echo "vmtest: the machine did not finish within ${vm_timeout}s"
elif [ "$qemu_status" -eq 1 ] && grep -qx 'vmtest: status 0' "$log.txt"; then
  if [ "$replay_status" -eq 0 ]; then
    echo "vmtest: ${passed:-0} passed, 0 failed; the machine's recording replayed on the host"
    exit 0
  fi
  echo "vmtest: the recording made in the machine did not replay on the host to the same output"
else
  echo "vmtest: the machine ended with QEMU status $qemu_status"
fi
[ -n "$failed" ] && [ "$failed" -gt 0 ] || failed=1
echo "vmtest: ${passed:-0} passed, $failed failed"
exit 1
