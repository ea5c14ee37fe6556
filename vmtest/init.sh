#!/bin/busybox sh
# SPDX-License-Identifier: LGPL-2.1-or-later
# /init of the test machine: mounts what the tests need, loads the vider
# module, runs the integration tests, records a program against the module
# with vider-sim, sends it random commands from several processes
# (random_ioctl), unloads the module and hands the tests' status to QEMU
# through vm_exit. The "vmtest: status N" line is what run.sh reads from the
# serial log besides QEMU's exit status; the recording and the program's
# output follow their marker lines in base64, for run.sh to replay on the
# host.
/bin/busybox --install -s /bin
export PATH=/bin

finish() {
    echo "vmtest: status $1"
    /bin/vm_exit "$1"
    # Only reached without the exit device: run.sh then sees no success.
    poweroff -f
}

mount -t devtmpfs none /dev
mount -t proc none /proc
mount -t sysfs none /sys
mount -t tmpfs none /tmp

if ! insmod /vider.ko; then
    echo "vmtest: insmod vider.ko failed"
    finish 10
fi
if [ ! -c /dev/vider ]; then
    echo "vmtest: /dev/vider did not appear"
    finish 11
fi

cd /tmp
LD_LIBRARY_PATH=/lib /bin/flr_vm_integration --gtest_color=no
status=$?

# The recorded program: what it printed and what the module answered it.
if [ -x /bin/vider-sim ]; then
    replay_arguments="full recorded-in-the-vm"
    echo "$replay_arguments" >/tmp/replay-arguments
    # shellcheck disable=SC2086 # the arguments are words
    if ! LD_LIBRARY_PATH=/lib /bin/vider-sim --record /tmp/replay-recording /bin/replay_probe $replay_arguments \
        >/tmp/replay-output; then
        echo "vmtest: the recorded program failed"
        [ "$status" -ne 0 ] || status=13
    fi
    for part in recording output arguments; do
        echo "vmtest: replay $part begin"
        base64 "/tmp/replay-$part"
        echo "vmtest: replay $part end"
    done
fi

# Commands no library sends, from several processes, last: the module must
# answer every one as it should, and the kernel stay up (oops=panic,
# panic_on_warn=1), whatever state they leave for the unloading below.
if [ -x /bin/random_ioctl ]; then
    if ! LD_LIBRARY_PATH=/lib /bin/random_ioctl --processes 4 --calls 3000 --seconds 120 --directory /tmp; then
        echo "vmtest: random_ioctl failed"
        [ "$status" -ne 0 ] || status=14
    fi
fi

# Unloading runs the module's cleanup: a fault there panics the machine.
if ! rmmod vider; then
    echo "vmtest: rmmod vider failed"
    [ "$status" -ne 0 ] || status=12
fi
finish "$status"
