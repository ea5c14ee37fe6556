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

finish
