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
    check_contains "$command fault: the library's message" "$ERR" \
        "flrctl: $command ioctl() failed: Input/output error (FlrDriver::$function, code 5 EIO)"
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
    check_contains "the errno's own text and name" "$ERR" "No space left on device (FlrDriver::injectNOOP, code 28 ENOSPC)"
done
"$VIDER_SIM" --clear-faults >/dev/null
run inject noop
check "cleared faults refuse nothing" "$STATUS" -eq 0

# The driver's own refusals.
run capture start /proc
check "a pseudo file system cannot be captured" "$STATUS" -eq 1
check_contains "the library's advice for 201" "$ERR" \
    "We were unable to inject our driver in the I/O path of the FS containing [/proc]. Consider recompiling the file system code as a module. (FlrDriver::startFS, code 201)"
run capture start "$dir"
check "capture start" "$STATUS" -eq 0
run capture start "$dir"
check "capturing twice is refused" "$STATUS" -eq 1
check_contains "EALREADY" "$ERR" "code 114 EALREADY"
run --json last-error
check "the driver remembers the refusal" "$(json_field errno)" = EALREADY
run detail stop "$fid"
check "stopping statistics not started is refused" "$STATUS" -eq 1
check_contains "EINVAL" "$ERR" "FLR_STOP_DETAIL_STAT ioctl() failed: Invalid argument"
run inject twrite "$fid" --data-file /dev/null --value 1
check "an empty data block is accepted" "$STATUS" -eq 0
head -c $((1024 * 1024 + 1)) /dev/zero >"$scratch/big"
run inject twrite "$fid" --data-file "$scratch/big"
check "more than the driver takes is the driver's refusal" "$STATUS" -eq 1
check_contains "EINVAL for the length" "$ERR" "FLR_INJECT_TWRITE ioctl() failed: Invalid argument"

# No daemon: the device cannot be opened (the library's code -1).
VIDER_SOCKET=$scratch/no-daemon.sock run inject noop
check "no device: exit status 1" "$STATUS" -eq 1
check_contains "no device: the open failure" "$ERR" "Failed to open /dev/vider"
check_contains "no device: code -1" "$ERR" "(FlrDriver, code -1)"

finish
