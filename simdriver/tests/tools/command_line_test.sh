#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# vider-sim and viderd as a user meets them: every mistake refused with a
# message that says what to do, before anything is started (no daemon left
# behind); the one line that says where a daemon it started listens and how
# to stop it; signals passed on to PROGRAM; --status in words and in JSON;
# recordings that never replace a file unasked; another user's daemon named.
#   command_line_test.sh VIDER_SIM VIDERD TEST_CLIENT
source "$(dirname "$0")/clilib.sh"
SIM=$1 VIDERD=$2 CLIENT=$3
VERSION_WORDS="1.0"

# NAME STATUS STREAM WORDS -- PROGRAM ARGS...: one row of a table.
row() {
    local name=$1 status=$2 stream=$3 words=$4
    shift 5
    run "$@"
    expect "$name" "$status" "$stream" "$words"
}

no_daemon() {
    check "$1: no daemon was started" ! -e "$VIDER_SOCKET"
}

mkdir "$work/directory"
touch "$work/existing.rec"

# --- refused before anything starts: no daemon answers, none may appear ---
row "unknown fault command" 2 err "unknown command;FLR_BOGUS;FLR_INJECT_NOOP;FLR_FLUSH_DC_ATTRS" -- \
    "$SIM" --fail FLR_BOGUS=EIO true
row "unknown errno" 2 err "unknown error;EWHAT" -- "$SIM" --fail FLR_INJECT_NOOP=EWHAT true
row "zero count" 2 err "positive number" -- "$SIM" --fail FLR_INJECT_NOOP=EIO:0 true
row "program not found" 127 err "cannot run;no-such-program-here;not found" -- "$SIM" no-such-program-here
row "program is a directory" 126 err "cannot run;is a directory" -- "$SIM" "$work/directory"
row "program path missing" 127 err "cannot run;No such file" -- "$SIM" "$work/missing/program"
row "status with stop" 2 err "--status and --stop cannot be combined" -- "$SIM" --status --stop
row "fault with clear" 2 err "--fault and --clear-faults cannot be combined" -- \
    "$SIM" --fault FLR_STAT_FS=EIO --clear-faults
row "status with a program" 2 err "--status;runs no PROGRAM;'true'" -- "$SIM" --status true
row "fail without a program" 2 err "--fail;--fault instead" -- "$SIM" --stop --fail FLR_STAT_FS=EIO
row "json without status" 2 err "vider-sim:;--json;--status" -- "$SIM" --json
row "socket path left out" 2 err "vider-sim:;'--status' is an option, not a path" -- "$SIM" --socket --status
row "no program" 2 err "no PROGRAM to run" -- "$SIM"
row "record over a file" 1 err "existing.rec exists;--force" -- "$SIM" --record "$work/existing.rec" true
row "force with replay" 2 err "--force go with --record" -- "$SIM" --replay "$work/existing.rec" --force true
row "status, no daemon" 1 err "no daemon answers on $VIDER_SOCKET;viderd --detach" -- "$SIM" --status
row "sim version" 0 out "vider-sim $VERSION_WORDS" -- "$SIM" --version
row "sim usage" 0 out "Usage: vider-sim [OPTIONS] [PROGRAM...];--socket;--fault;vider-sim(1)" -- "$SIM" --help
row "viderd socket left out" 2 err "viderd:;'--detach' is an option, not a path" -- "$VIDERD" --socket --detach
row "journal limit 0" 2 err "--journal-limit;from 4096 (4 KiB) to;(1 TiB);got '0'" -- "$VIDERD" --journal-limit 0
row "journal limit abc" 2 err "--journal-limit;from 4096;got 'abc'" -- "$VIDERD" --journal-limit abc
row "journal limit 1k" 2 err "--journal-limit;without a unit;got '1k'" -- "$VIDERD" --journal-limit 1k
row "viderd stop, no daemon" 1 err "no daemon answers on $VIDER_SOCKET" -- "$VIDERD" --stop
row "viderd status json, no daemon" 1 err "no daemon answers" -- "$VIDERD" --status --json
row "viderd version" 0 out "viderd $VERSION_WORDS" -- "$VIDERD" --version
row "viderd usage" 0 out "Usage: viderd [OPTIONS];--journal-limit;viderd(8)" -- "$VIDERD" --help
no_daemon "the refusals"
check "--socket --detach made no file named --detach" ! -e ./--detach
check "a refused recording leaves the existing file" -e "$work/existing.rec"

# A recording whose program failed without one command: removed.
row "failed recording" 3 err "nothing was recorded;removed" -- "$SIM" --record "$work/new.rec" sh -c 'exit 3'
check "the failed recording is gone" ! -e "$work/new.rec"

# --- a daemon started by vider-sim: said once, where, which process, how to stop ---
row "first program" 0 - "noop 1 1;started viderd (pid ;on $VIDER_SOCKET;vider-sim --stop" -- \
    "$SIM" --capture inotify "$CLIENT" noop
cleanups+=("'$SIM' --stop >/dev/null 2>&1")
announced=$(sed -n 's/.*started viderd (pid \([0-9]*\)).*/\1/p' <<<"$ERR")
check "the announcement is one line, on standard error" "$(wc -l <<<"$ERR")" -eq 1 -a "$OUT" = "noop 1 1"
row "second program" 0 out "noop 2 2" -- "$SIM" "$CLIENT" noop

row "two faults" 0 - "" -- "$SIM" --fault FLR_STAT_FS=EBUSY --fault FLR_GET_FID=ENOSPC:always
row "status" 0 out "socket: $VIDER_SOCKET;pid: $announced;capture: inotify;journal: 2 entries;\
fault FLR_STAT_FS: EBUSY, 1 more time;fault FLR_GET_FID: ENOSPC, always" -- "$SIM" --status
row "status of one entry" 0 out "journal: 1 entry, " -- sh -c "'$SIM' '$CLIENT' next >/dev/null && '$SIM' --status"
row "viderd status json" 0 out '"pid":' -- "$VIDERD" --status --json
json_pid=$(python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); print(d["pid"], d["socket"], d["faults"][0]["errno"], d["faults"][1]["always"], d["journal"]["entries"])' <<<"$OUT")
check "JSON status: pid, socket, errno names, always, entries" "$json_pid" = "$announced $VIDER_SOCKET EBUSY True 1"
row "json via vider-sim" 0 out '"socket":' -- "$SIM" --status --json
row "second daemon" 1 err "another viderd answers on $VIDER_SOCKET" -- "$VIDERD" --capture inotify

# --- signals sent to vider-sim reach PROGRAM; vider-sim ends as it ended ---
for signal in INT TERM HUP QUIT; do
    rm -f "$work/program.pid"
    env --default-signal "$SIM" sh -c "echo \$\$ >'$work/program.pid'; exec sleep 30" &
    sim=$!
    for _ in $(seq 100); do
        [ -s "$work/program.pid" ] && break
        sleep 0.05
    done
    program=$(cat "$work/program.pid" 2>/dev/null)
    kill -"$signal" "$sim"
    status=0
    wait "$sim" || status=$?
    number=$(kill -l "$signal")
    check "SIG$signal: vider-sim ends with 128 + $number (got $status)" "$status" -eq $((128 + number))
    check "SIG$signal: the program is gone" -n "$program" -a ! -d "/proc/${program:-0}"
done

# --- another user's daemon and directories (needs root to be two users) ---
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    chmod 755 "$work"
    chmod 666 "$VIDER_SOCKET"
    row "stop another user's daemon" 1 err "belongs to root;serves only its own user;VIDER_SOCKET" -- \
        "${as_nobody[@]}" "$VIDERD" --stop
    check "the refusal is not 'no daemon answers'" "${ERR#*no daemon answers}" = "$ERR"
    row "status of another user's daemon" 1 err "belongs to root;VIDER_SOCKET" -- "${as_nobody[@]}" "$SIM" --status
    row "daemon in another user's directory" 1 err "$work belongs to root;not to you;VIDER_SOCKET" -- \
        env VIDER_SOCKET="$work/nobody.sock" "${as_nobody[@]}" "$VIDERD" --capture inotify
    chmod 600 "$VIDER_SOCKET"
    row "the daemon still serves its user" 0 out "noop 3 " -- "$SIM" "$CLIENT" noop
else
    echo "skipped: another user's daemon (needs root and setpriv)"
fi

# One place per user, whatever XDG_RUNTIME_DIR says in this shell (set,
# unset, relative): asked for its status, each names the same socket. As
# root, for another user, whose place is not root's fixed one.
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
places=""
for runtime in unset /tmp relative/dir; do
    if [ "$runtime" = unset ]; then
        run env -u VIDER_SOCKET -u XDG_RUNTIME_DIR "${as_user[@]}" "$VIDERD" --status
    else
        run env -u VIDER_SOCKET XDG_RUNTIME_DIR="$runtime" "${as_user[@]}" "$VIDERD" --status
    fi
    places="$places|${ERR%% (*}${OUT%%$'\n'*}"
done
check "one socket whatever XDG_RUNTIME_DIR is: $places" \
    "$(tr '|' '\n' <<<"${places#|}" | sort -u | wc -l)" -eq 1
check "the socket is not under XDG_RUNTIME_DIR: $places" "${places#*/tmp/vider/}" = "$places"

row "stop" 0 out "stopped the daemon on $VIDER_SOCKET" -- "$VIDERD" --stop
for _ in $(seq 50); do
    [ -e "$VIDER_SOCKET" ] || break
    sleep 0.1
done
no_daemon "after --stop"
finish
