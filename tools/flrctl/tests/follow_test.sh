#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# journal --follow prints entries as they come and, ended by SIGINT or
# SIGTERM, exits 0 having printed every entry it read exactly once: none is
# lost, none repeated, and none is left pending.
source "$(dirname "$0")/testlib.sh"

follower=""
stop_follower() {
    if [ -n "$follower" ] && kill -0 "$follower" 2>/dev/null; then
        kill -KILL "$follower" 2>/dev/null
        wait "$follower" 2>/dev/null
    fi
    rm -rf "$scratch"
}
trap stop_follower EXIT

# Waits (at most 10 s) until FILE has COUNT lines; false if it never does.
wait_for_lines() {
    local file=$1 count=$2
    for _ in $(seq 100); do
        [ "$(wc -l <"$file")" -ge "$count" ] && return 0
        sleep 0.1
    done
    return 1
}

# Sends SIGNAL to the follower and waits (at most 10 s) for it to end by
# itself, else kills it; sets `status` to its exit status.
stop_follower_with() {
    kill -"$1" "$follower"
    for _ in $(seq 100); do
        kill -0 "$follower" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$follower" 2>/dev/null; then
        check "SIG$1: the follower ends" 1 -eq 0
        kill -KILL "$follower"
    fi
    wait "$follower"
    status=$?
    follower=""
}

inject_noops() {
    local count=$1
    for _ in $(seq "$count"); do
        "$FLRCTL" inject noop >/dev/null || echo "FAIL: inject noop" >&2
    done
}

for signal in INT TERM; do
    run journal
    run reset-seq
    inject_noops 5
    out=$scratch/follow-$signal.out
    "$FLRCTL" --json journal --follow >"$out" 2>"$scratch/follow.err" &
    follower=$!
    wait_for_lines "$out" 5
    check "SIG$signal: the pending entries are printed" "$(wc -l <"$out")" -eq 5
    inject_noops 5
    wait_for_lines "$out" 10
    check "SIG$signal: new entries are printed as they come" "$(wc -l <"$out")" -eq 10
    stop_follower_with "$signal"
    OUT=$(cat "$out") ERR=$(cat "$scratch/follow.err")
    check "SIG$signal: exit status 0" "$status" -eq 0
    check "SIG$signal: nothing on stderr" -z "$ERR"
    check "SIG$signal: each sequence number exactly once" "$(json_lines_field seq | tr '\n' ' ')" = \
        "1 2 3 4 5 6 7 8 9 10 "
    check "SIG$signal: every line a whole noop entry" "$(json_lines_field kind | sort | uniq -c | awk '{print $1, $2}')" = \
        "10 noop"
    run journal
    check "SIG$signal: nothing left pending" -z "$OUT"
done

# Columns while following: one header, then a line per entry.
run reset-seq
inject_noops 3
out=$scratch/follow-columns.out
"$FLRCTL" journal --follow >"$out" 2>/dev/null &
follower=$!
wait_for_lines "$out" 4
stop_follower_with INT
check "columns: exit status 0" "$status" -eq 0
check "columns: one header" "$(grep -c '^SEQ' "$out")" -eq 1
check "columns: three entries" "$(awk 'NR > 1 {print $1}' "$out" | tr '\n' ' ')" = "1 2 3 "

# A reader that goes away. Reading consumes entries, so the journal command
# takes the next entry only while the reader is there and has read the
# previous one: at most one entry beyond those the reader used is taken, and
# that one is named on stderr as lost (exit status 1); every other entry is
# still pending. Sequence numbers printed, lost and pending together are
# exactly the five queued.
accounted() {
    local printed=$1 lost=$2 pending=$3
    # shellcheck disable=SC2086 # one sequence number a word
    printf '%s\n' $printed $lost $pending | sort -n | tr '\n' ' '
}
# mode | lines head keeps | printed entries when nothing is lost
cases="--json|1|1
--json|2|2
--json|3|3
|1|0
|2|1
|3|2"
while IFS='|' read -r mode lines wanted; do
    what="'${mode:+$mode }journal | head -$lines'"
    run reset-seq
    inject_noops 5
    # shellcheck disable=SC2086 # the mode is one word or none
    "$FLRCTL" $mode journal 2>"$scratch/head.err" | head -"$lines" >"$scratch/head.out"
    status=${PIPESTATUS[0]}
    if [ -n "$mode" ]; then
        printed=$(python3 -c 'import json, sys
for line in sys.stdin: print(json.loads(line)["seq"])' <"$scratch/head.out")
    else
        check "$what: the header comes first" "$(head -n1 "$scratch/head.out" | awk '{print $1}')" = SEQ
        printed=$(awk 'NR > 1 {print $1}' "$scratch/head.out")
    fi
    head_err=$(cat "$scratch/head.err")
    lost=$(grep -o 'entry [0-9]* was taken' <<<"$head_err" | awk '{print $2}')
    run --json journal
    pending=$(json_lines_field seq)
    check "$what: the reader's entries" "$(paste -sd' ' <<<"$printed")" = "$(seq -s ' ' 1 "$wanted")"
    check "$what: every entry printed, pending or named as lost, once" "$(accounted "$printed" "$lost" "$pending")" = \
        "1 2 3 4 5 "
    check "$what: at most one entry lost" "$(wc -w <<<"$lost")" -le 1
    if [ -n "$lost" ]; then
        check "$what: a lost entry is the one after the reader's" "$lost" -eq $((wanted + 1))
        check "$what: a lost entry: exit status 1" "$status" -eq 1
        check_contains "$what: a lost entry: what happened" "$head_err" "went away before reading it"
    else
        check "$what: nothing lost: exit status 0" "$status" -eq 0
        check "$what: nothing lost: nothing on stderr" -z "$head_err"
    fi
done <<<"$cases"

# A reader gone before the first entry, of a pipe or of a socket: nothing
# is taken, nothing is said.
for output in "pipe --json" "pipe" "socket --json" "socket"; do
    read -r kind mode <<<"$output"
    run reset-seq
    inject_noops 2
    # shellcheck disable=SC2086 # the mode is one word or none
    python3 - "$kind" "$FLRCTL" $mode <<'PYTHON' >"$scratch/closed.out"
import os, socket, subprocess, sys
if sys.argv[1] == "pipe":
    read_end, write_end = os.pipe()
    os.close(read_end)
else:
    ours, theirs = socket.socketpair()
    ours.close()
    write_end = theirs.detach()
done = subprocess.run([sys.argv[2], *sys.argv[3:], "journal"], stdout=write_end, stderr=subprocess.PIPE, timeout=20)
print(done.returncode, len(done.stderr))
PYTHON
    OUT=$(cat "$scratch/closed.out") ERR=""
    check "'${mode:+$mode }journal' into a closed $kind: exit status 0, nothing said" "$OUT" = "0 0"
    run --json journal
    check "'${mode:+$mode }journal' into a closed $kind: both entries still pending" \
        "$(json_lines_field seq | tr '\n' ' ')" = "1 2 "
done

# A follow whose reader goes ends by itself, within its polling interval.
run reset-seq
inject_noops 3
timeout 20 "$FLRCTL" --json journal --follow 2>"$scratch/head.err" | head -2 >"$scratch/head.out"
check "'journal --follow | head -2' ends when head does (124: it did not)" "${PIPESTATUS[0]}" -ne 124
printed=$(python3 -c 'import json, sys
for line in sys.stdin: print(json.loads(line)["seq"])' <"$scratch/head.out")
lost=$(grep -o 'entry [0-9]* was taken' "$scratch/head.err" | awk '{print $2}')
run --json journal
check "'journal --follow | head -2': every entry printed, pending or named as lost, once" \
    "$(accounted "$printed" "$lost" "$(json_lines_field seq)")" = "1 2 3 "

finish
