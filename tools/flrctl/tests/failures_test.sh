#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Refusals: every subcommand, made to fail once by the simulated driver's
# faults, exits 1 with the library's message and code on stderr and nothing
# on stdout; the driver's own refusals likewise.
source "$(dirname "$0")/testlib.sh"

dir=$scratch/data
mkdir "$dir"
printf 'abc' >"$dir/file"
run --json fid "$dir/file"
fid=$(json_field fid)
fs=$(json_field fs_id)

# command | function in the message | flrctl arguments. Starts come before
# their stops: each case's second, unfaulted run has its effect.
cases="FLR_START_FS|startFS|capture start $dir
FLR_STOP_FS_EXT|stopFS|capture stop --fs $fs
FLR_STAT_FS|statFS|status $dir
FLR_DC_ENABLE_ATIME|dsEnableATime|atime $dir on
FLR_FLUSH_DC_ATTRS|flushDCAttribs|flush-attrs $dir
FLR_ADD_EXCLUSION|addExclusion|exclude $dir/file
FLR_GET_NEXT_JOURNAL_ENTRY|getNextJournalEntry|journal
FLR_RESET_SEQNUM|resetSeqNum|reset-seq
FLR_GET_LAST_ERROR|getLastError|last-error
FLR_INJECT_NOOP|injectNOOP|inject noop
FLR_INJECT_SNAP|injectSNAP|inject snap --fs $fs --text t
FLR_INJECT_STUB|injectSTUB|inject stub $fid
FLR_INJECT_UNSTUB|injectUNSTUB|inject unstub $fid
FLR_INJECT_TWRITE|injectTWRITE|inject twrite $fid --data abc
FLR_GET_FID|getFID|fid $dir/file
FLR_OPEN_BY_FID|openByFID|stat-fid $fid --dir $dir
FLR_READLINK|readLink|readlink $fid
FLR_START_DETAIL_STAT|startDetailStat|detail start $fid
FLR_STOP_DETAIL_STAT|stopDetailStat|detail stop $fid"

while IFS='|' read -r command function arguments; do
    "$VIDER_SIM" --fault "$command=EIO:1" >/dev/null
    # shellcheck disable=SC2086 # the arguments are words
    run --json $arguments
    check "$command fault: exit status 1" "$STATUS" -eq 1
    check "$command fault: nothing on stdout" -z "$OUT"
    check_contains "$command fault: the library's message" "$ERR" "flrctl: $command ioctl() failed: Input/output error"
    check_contains "$command fault: where and the code" "$ERR" "
flrctl: FlrDriver::$function, code 5 EIO"
    # The fault was used up: the same command now gets through.
    # shellcheck disable=SC2086
    run $arguments
    check "$command after the fault: exit status 0" "$STATUS" -eq 0
done <<<"$cases"

# Faults for good, until cleared.
"$VIDER_SIM" --fault "FLR_INJECT_NOOP=ENOSPC:always" >/dev/null
for _ in 1 2; do
    run inject noop
    check "a lasting fault refuses every time" "$STATUS" -eq 1
    check_contains "the errno's own text" "$ERR" "FLR_INJECT_NOOP ioctl() failed: No space left on device"
    check_contains "the errno's name and meaning" "$ERR" \
        "FlrDriver::injectNOOP, code 28 ENOSPC: the driver's journal is full: read the pending entries"
done
"$VIDER_SIM" --clear-faults >/dev/null
run inject noop
check "cleared faults refuse nothing" "$STATUS" -eq 0

# The driver's own refusals.
run capture start /proc
check "a pseudo file system cannot be captured" "$STATUS" -eq 1
check_contains "the library's advice for 201" "$ERR" \
    "flrctl: We were unable to inject our driver in the I/O path of the FS containing [/proc]. Consider recompiling the file system code as a module.
flrctl: FlrDriver::startFS, code 201"
run capture start "$dir"
check "capture start" "$STATUS" -eq 0
run --json fid "$dir"
dir_fid=$(json_field fid)

# Each refusal: the library's message with the driver's reason beside it,
# then the code and what it means for the command, in plain words.
# what | flrctl arguments | message and reason | code and meaning
unknown_fs=987654321
refusals="capturing twice|capture start $dir|FLR_START_FS ioctl() failed: Operation already in progress (file system $fs is already captured)|startFS, code 114 EALREADY: the file system is already being captured
statistics twice|detail start $fid|FLR_START_DETAIL_STAT ioctl() failed: Device or resource busy (statistics for the file are already running)|code 16 EBUSY: statistics for this file are already running; 'flrctl detail stop FID' ends them
statistics not started|detail stop $dir_fid|FLR_STOP_DETAIL_STAT ioctl() failed: Invalid argument (statistics were not started for the file)|code 22 EINVAL: statistics were not started for this file
stopping an unknown file system|capture stop --fs $unknown_fs|FLR_STOP_FS_EXT ioctl() failed: Invalid argument (the file system is not being captured)|code 22 EINVAL: the file system is not being captured, or the identifier names no file system the driver knows
status of an unknown file system|status --fs $unknown_fs|FLR_STAT_FS ioctl() failed: No such file or directory (no file system $unknown_fs is known)|code 2 ENOENT: no file system with that identifier is known to the driver
a block too long|inject twrite $fid --data-file $scratch/big|FLR_INJECT_TWRITE ioctl() failed: Invalid argument (length 1048577 is outside 0..1048576)|code 22 EINVAL: the data block is longer than the driver takes (1048576 bytes)"
head -c $((1024 * 1024 + 1)) /dev/zero >"$scratch/big"
run detail start "$fid"
check "detail start" "$STATUS" -eq 0
while IFS='|' read -r what arguments message meaning; do
    # shellcheck disable=SC2086 # the arguments are words
    run $arguments
    check "$what: exit status 1" "$STATUS" -eq 1
    check "$what: nothing on stdout" -z "$OUT"
    check_contains "$what: the message and the driver's reason" "$ERR" "flrctl: $message
"
    check_contains "$what: the code and its meaning" "$ERR" "flrctl: FlrDriver::"
    check_contains "$what: the code and its meaning" "$ERR" "$meaning"
done <<<"$refusals"
run --json last-error
check "the driver remembers the last refusal" "$(json_field errno)" = EINVAL
run detail stop "$fid"
check "detail stop" "$STATUS" -eq 0

# Codes only a fault brings about here, with their meaning for the command.
# fault | flrctl arguments | meaning
faulted="FLR_OPEN_BY_FID=EXDEV:1|stat-fid $fid --dir $dir|code 18 EXDEV: the identifier belongs to another file system
FLR_INJECT_SNAP=ENOSPC:1|inject snap --fs $fs|code 28 ENOSPC: the driver's journal is full
FLR_START_FS=EALREADY:1|capture start $dir|code 114 EALREADY: the file system is already being captured"
run capture stop "$dir"
while IFS='|' read -r fault arguments meaning; do
    "$VIDER_SIM" --fault "$fault" >/dev/null
    # shellcheck disable=SC2086
    run $arguments
    check "$fault: exit status 1" "$STATUS" -eq 1
    check_contains "$fault: the driver's reason" "$ERR" "(fault injected)"
    check_contains "$fault: the meaning" "$ERR" "$meaning"
done <<<"$faulted"
run inject twrite "$fid" --data-file /dev/null --value 1
check "an empty data block is accepted" "$STATUS" -eq 0

# No daemon: the device cannot be opened (the library's code -1), and the
# message says how to get a driver.
VIDER_SOCKET=$scratch/no-daemon.sock run inject noop
check "no device: exit status 1" "$STATUS" -eq 1
check_contains "no device: the open failure" "$ERR" "flrctl: Failed to open /dev/vider"
check_contains "no device: code -1 and what to do" "$ERR" \
    "flrctl: FlrDriver, code -1: no daemon of the simulated driver answers on VIDER_SOCKET=$scratch/no-daemon.sock: run flrctl under vider-sim"
# No driver at all, outside vider-sim (where the machine has none).
if [ ! -e /dev/vider ]; then
    OUT=$(env -u LD_PRELOAD "$FLRCTL" inject noop 2>"$scratch/stderr")
    STATUS=$? ERR=$(cat "$scratch/stderr")
    check "no driver: exit status 1" "$STATUS" -eq 1
    check_contains "no driver: load one or use the simulated one" "$ERR" \
        "flrctl: FlrDriver, code -1: no driver is loaded: load the kernel driver, or run flrctl under the simulated driver, as in 'vider-sim flrctl COMMAND ...'"
fi

finish
