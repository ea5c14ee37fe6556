#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Record and replay end to end, one case per run:
#   record_replay_test.sh CASE
# with VIDER_SIM, REPLAY_PROBE and WITH_PRIVATE_DAEMON (and FLRCTL for the
# show case) naming the programs. Recordings are made against the simulated
# driver: a private daemon, the recorder preloaded in front of the daemon's
# interposer. Replays run with no daemon anywhere (VIDER_SOCKET names a
# socket that does not exist).
set -u
case_name=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/vider-replay-test.XXXXXX")
victim=
cleanup() {
    if [ -n "$victim" ]; then
        kill -KILL "$victim" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# record FILE [vider-sim options] -- PROGRAM ARGS: PROGRAM recorded against a
# private simulated driver; its output in FILE.out, its stderr in FILE.err.
record() {
    local file=$1
    shift
    local options=()
    while [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    shift
    timeout 60 bash "$WITH_PRIVATE_DAEMON" "$VIDER_SIM" inotify \
        "$VIDER_SIM" --record "$file" "${options[@]}" "$@" >"$file.out" 2>"$file.err"
}

# replay FILE OUTPUT [vider-sim options] -- PROGRAM ARGS
replay() {
    local file=$1 output=$2
    shift 2
    local options=()
    while [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    shift
    VIDER_SOCKET=$work/no-daemon.sock timeout 60 "$VIDER_SIM" --replay "$file" "${options[@]}" "$@" \
        >"$output" 2>"$output.err"
}

same() {
    diff -u "$1" "$2" >&2 || fail "$3"
}

# The recorded run really reached the driver: injections answered with
# sequence numbers, the journal read back.
check_recorded_run() {
    grep -q '^noop: [0-9]* [0-9]*$' "$1" || fail "the recorded run got no injection answer"
    grep -q '^entry seq=.* kind=4 .*text="'"$2"'"' "$1" || fail "the recorded run read no SNAP entry"
    grep -q '^startFS: refused, code 2:' "$1" || fail "the recorded run got no refusal"
}

case $case_name in
same_outputs)
    record "$work/rec" -- "$REPLAY_PROBE" full hello || fail "recording failed: $(cat "$work/rec.err")"
    check_recorded_run "$work/rec.out" hello
    replay "$work/rec" "$work/replayed" -- "$REPLAY_PROBE" full hello || fail "replay failed: $(cat "$work/replayed.err")"
    same "$work/rec.out" "$work/replayed" "the replay's output differs from the recorded run's"
    [ ! -s "$work/replayed.err" ] || fail "the replay reported: $(cat "$work/replayed.err")"
    ;;
processes)
    # A parent and its child: each process is matched with its own commands.
    record "$work/rec" -- "$REPLAY_PROBE" fork || fail "recording failed: $(cat "$work/rec.err")"
    grep -q '^child snap: [0-9]' "$work/rec.out" || fail "the child's command was not answered"
    replay "$work/rec" "$work/replayed" -- "$REPLAY_PROBE" fork || fail "replay failed: $(cat "$work/replayed.err")"
    same "$work/rec.out" "$work/replayed" "the replay's output differs from the recorded run's"
    [ ! -s "$work/replayed.err" ] || fail "the replay reported: $(cat "$work/replayed.err")"
    ;;
journal_only)
    record "$work/rec" -- "$REPLAY_PROBE" full hello || fail "recording failed"
    replay "$work/rec" "$work/consumed" --journal-only -- "$REPLAY_PROBE" consume || fail "journal-only replay failed"
    grep '^entry ' "$work/rec.out" >"$work/recorded-entries"
    grep '^entry ' "$work/consumed" >"$work/consumed-entries"
    [ -s "$work/recorded-entries" ] || fail "no entry was recorded"
    same "$work/recorded-entries" "$work/consumed-entries" "the consumer did not get the recorded entries"
    grep -qx 'journal: end' "$work/consumed" || fail "the consumer did not see the journal end (EAGAIN)"
    ;;
deviation)
    record "$work/rec" -- "$REPLAY_PROBE" full hello || fail "recording failed"
    replay "$work/rec" "$work/deviating" -- "$REPLAY_PROBE" full world
    grep -q '^snap: refused, code 71:' "$work/deviating" || fail "the deviating SNAP was not answered EPROTO"
    grep -q 'differs from the recording (text)' "$work/deviating.err" || fail "no report: $(cat "$work/deviating.err")"
    grep -q '^  recorded: FLR_INJECT_SNAP fs_id=7 text="hello" value=42$' "$work/deviating.err" ||
        fail "the recorded side is not shown: $(cat "$work/deviating.err")"
    grep -q '^  program:  FLR_INJECT_SNAP fs_id=7 text="world" value=42$' "$work/deviating.err" ||
        fail "the program's side is not shown: $(cat "$work/deviating.err")"
    # Without skipping, the program stays behind the recording from there on;
    # skipping, it meets the recording again at its next command.
    grep -q '^getFID: refused, code 71:' "$work/deviating" || fail "getFID was matched with the SNAP"
    replay "$work/rec" "$work/skipping" --skip-mismatches -- "$REPLAY_PROBE" full world
    grep -q '^snap: refused, code 71:' "$work/skipping" || fail "the unmatched SNAP was not refused"
    same <(grep '^getFID' "$work/rec.out") <(grep '^getFID' "$work/skipping") "skipping did not find getFID again"
    same <(grep '^entry ' "$work/rec.out") <(grep '^entry ' "$work/skipping") "skipping lost the journal"
    grep -q 'commands\{0,1\} differed from the recording' "$work/skipping.err" || fail "no summary of differences"
    ;;
killed)
    # The recorded program is killed while it waits after three injections.
    timeout 60 bash "$WITH_PRIVATE_DAEMON" "$VIDER_SIM" inotify \
        "$VIDER_SIM" --record "$work/rec" "$REPLAY_PROBE" slow 3 30 >"$work/rec.out" 2>"$work/rec.err" &
    runner=$!
    for _ in $(seq 200); do
        victim=$(sed -n 's/^pid \([0-9]*\)$/\1/p' "$work/rec.err")
        [ -n "$victim" ] && break
        sleep 0.1
    done
    [ -n "$victim" ] || fail "the recorded program never got ready"
    kill -KILL "$victim"
    victim=
    wait "$runner"
    [ "$(grep -c '^noop: ' "$work/rec.out")" -eq 3 ] || fail "the recorded run did not inject three times"
    replay "$work/rec" "$work/replayed" -- "$REPLAY_PROBE" slow 4 0
    same <(head -n 3 "$work/rec.out") <(head -n 3 "$work/replayed") "the first three answers differ"
    grep -q '^noop: refused, code 71:' "$work/replayed" || fail "a command past the recording was answered"
    grep -q 'no more commands' "$work/replayed.err" || fail "the end of the recording was not reported"
    # A record torn by the crash of a writer: the last one is left out.
    head -c -5 "$work/rec" >"$work/torn"
    replay "$work/torn" "$work/from-torn" -- "$REPLAY_PROBE" slow 3 0
    same <(head -n 2 "$work/rec.out") <(head -n 2 "$work/from-torn") "the answers before the torn record differ"
    grep -q 'cut short' "$work/from-torn.err" || fail "the torn record was not mentioned"
    ;;
malformed)
    record "$work/rec" -- "$REPLAY_PROBE" slow 2 0 || fail "recording failed"
    printf 'NOTAREC!\1\0\0\0\0\0\0\0' >"$work/bad-magic"
    { head -c 8 "$work/rec"; printf '\11\0\0\0'; tail -c +13 "$work/rec"; } >"$work/bad-version"
    # A byte inside the first record's blocks flipped: its checksum fails
    # with a record after it.
    cp "$work/rec" "$work/bad-checksum"
    printf '\377' | dd of="$work/bad-checksum" bs=1 seek=70 conv=notrunc status=none
    : >"$work/empty"
    for spoilt in bad-magic:"offset 0" bad-version:"offset 8" bad-checksum:"offset 16: bad checksum" empty:"offset 0"; do
        name=${spoilt%%:*} reason=${spoilt#*:}
        replay "$work/$name" "$work/$name.run" -- "$REPLAY_PROBE" slow 2 0
        status=$?
        [ "$status" -eq 1 ] || fail "$name: vider-sim ended with $status, not 1"
        grep -q "^vider-sim: cannot replay $work/$name: at $reason" "$work/$name.run.err" ||
            fail "$name: unclear refusal: $(cat "$work/$name.run.err")"
        [ ! -s "$work/$name.run" ] || fail "$name: the program ran"
    done
    ;;
no_names)
    record "$work/rec" --no-names -- "$REPLAY_PROBE" full secretname || fail "recording failed"
    check_recorded_run "$work/rec.out" secretname
    ! grep -q -a -e secretname -e nonexistent -e vider-probe "$work/rec" || fail "a name is left in the recording"
    grep -q -a 'xxxxxxxxxx' "$work/rec" || fail "no placeholder in the recording"
    replay "$work/rec" "$work/replayed" -- "$REPLAY_PROBE" full secretname || fail "replay failed"
    [ ! -s "$work/replayed.err" ] || fail "the replay reported: $(cat "$work/replayed.err")"
    same <(grep -e '^noop' -e '^snap' -e '^getFID' -e '^twrite' "$work/rec.out") \
        <(grep -e '^noop' -e '^snap' -e '^getFID' -e '^twrite' "$work/replayed") "the answers differ"
    grep -q '^entry seq=.* kind=4 .*text="xxxxxxxxxx"' "$work/replayed" || fail "the SNAP entry's text is not a placeholder"
    ;;
faults)
    record "$work/rec" -- "$REPLAY_PROBE" full hello || fail "recording failed"
    replay "$work/rec" "$work/faulted" --fail FLR_INJECT_NOOP=EIO:1 -- "$REPLAY_PROBE" full hello
    grep -q '^noop: refused, code 5:' "$work/faulted" || fail "the fault did not fail the first injection"
    # The fault came before the recording: the next injection gets the first answer.
    same <(grep '^noop' "$work/rec.out" | head -n 1) <(grep '^noop: [0-9]' "$work/faulted") "the recorded answer was lost"
    ;;
show)
    record "$work/rec" -- "$REPLAY_PROBE" full hello || fail "recording failed"
    "$FLRCTL" recording show "$work/rec" >"$work/shown" 2>"$work/shown.err" || fail "show failed: $(cat "$work/shown.err")"
    grep -q 'FLR_INJECT_SNAP .*text="hello"' "$work/shown" || fail "the SNAP is not shown: $(cat "$work/shown")"
    grep -q 'FLR_START_FS .*ENOENT' "$work/shown" || fail "the refusal is not shown"
    grep -q 'entry .*snap' "$work/shown" || fail "no journal entry decoded"
    "$FLRCTL" recording show "$work/rec" --json >"$work/json" || fail "show --json failed"
    [ "$(wc -l <"$work/json")" -eq "$(grep -c '^[0-9]' "$work/shown")" ] || fail "not one object per command"
    python3 -c 'import json,sys; [json.loads(line) for line in open(sys.argv[1])]' "$work/json" || fail "not JSON"
    printf 'garbage' >"$work/bad"
    "$FLRCTL" recording show "$work/bad" 2>"$work/bad.err"
    [ $? -eq 1 ] && grep -q "$work/bad: at offset 0" "$work/bad.err" || fail "a malformed file was not refused"
    ;;
*)
    fail "no case $case_name"
    ;;
esac
echo "PASS: $case_name"
