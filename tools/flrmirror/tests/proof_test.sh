#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The replica kept by the journal alone: several processes make a seeded
# random mix of changes in SRC (and into and out of it) while
# `flrmirror --follow` runs, from before its initial copy; once they stop
# and it has caught up, SRC and DST must be identical (`flrmirror --check`:
# names, types, contents, modes, link targets). Then the journal's blind
# spots (truncate(2) without an open for writing, a write through a shared
# mapping after close) must be what `--check` reports, and nothing else.
# Runs under vider-sim with a daemon of its own (with_private_daemon.sh runs
# the whole script with the interposer preloaded):
#   proof_test.sh FLRMIRROR MECHANISM [SEED]
# MECHANISM is the daemon's capture (inotify or fanotify); fanotify needs
# root, and the test is skipped (77) without it.
# Bounded: each process makes at most 250 changes in 6 seconds, catching up
# may take 30 seconds (each wait below), stopping 10. A whole-file-system
# capture also journals every other program's changes on that file system,
# which flrmirror reads past; the waits leave room for that on a busy machine.
set -u
umask 022
flrmirror=$1 mechanism=$2
seed=${3:-${FLRMIRROR_PROOF_SEED:-$(( $(date +%s) % 100000 ))}}
if [ "$mechanism" = fanotify ] && [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: fanotify capture needs root"
    exit 77
fi
here=$(dirname "$0")
processes=3
work=$(mktemp -d "${FLR_VMTEST_SCRATCH:-${TMPDIR:-/tmp}}/flrmirror-proof.XXXXXX")
src=$work/src dst=$work/dst outside=$work/outside
mkdir -p "$src/start/deep" "$outside"
for i in $(seq 20); do head -c $((i * 997)) /dev/urandom > "$src/start/f$i"; done
ln -s start/f1 "$src/link"

follower=
finish() {
    [ -n "$follower" ] && kill "$follower" 2>/dev/null && wait "$follower" 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $* (seed $seed; rerun with FLRMIRROR_PROOF_SEED=$seed)" >&2
    echo "--- flrmirror's messages:" >&2
    cat "$work/follow.err" >&2 2>/dev/null
    exit 1
}

echo "seed $seed"
"$flrmirror" --follow "$src" "$dst" >"$work/follow.out" 2>"$work/follow.err" &
follower=$!
pids=()
for p in $(seq "$processes"); do
    python3 "$here/churn.py" $((seed * 10 + p)) "$src" "$outside" 250 6 &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || fail "a change process failed"; done
kill -0 "$follower" 2>/dev/null || fail "flrmirror --follow ended early"

same=no
for _ in $(seq 60); do
    if "$flrmirror" --check "$src" "$dst" >"$work/check.out" 2>&1; then same=yes; break; fi
    sleep 0.5
done
if [ "$same" != yes ]; then
    cat "$work/check.out" >&2
    fail "DST did not become identical to SRC within 30 s"
fi
echo "identical after $(find "$src" | wc -l) names"

# The blind spots: no journal entry, so the replica keeps the old contents.
# Two files of the test's own, mirrored first.
mkdir "$src/blind"
head -c 5000 /dev/urandom > "$src/blind/truncated"
head -c 5000 /dev/urandom > "$src/blind/mapped"
truncated=$src/blind/truncated mapped=$src/blind/mapped
same=no
for _ in $(seq 120); do
    if "$flrmirror" --check "$src" "$dst" >"$work/check.out" 2>&1; then same=yes; break; fi
    sleep 0.25
done
[ "$same" = yes ] || { cat "$work/check.out" >&2; fail "the blind-spot files were not mirrored within 30 s"; }
# A write through a shared mapping is reported only when the mapping's
# file is closed, and truncate(2) by name never: while the mapping is open,
# --check must list both, and nothing else.
python3 - "$truncated" "$mapped" "$flrmirror" "$src" "$dst" >"$work/check.out" 2>&1 <<'PY'
import mmap, os, subprocess, sys, time
truncated, mapped, flrmirror, src, dst = sys.argv[1:6]
with open(mapped, "r+b") as f:
    m = mmap.mmap(f.fileno(), 0)  # holds its own descriptor open for writing
os.truncate(truncated, 3)
m[0:4] = b"\xde\xad\xbe\xef" if m[0:4] != b"\xde\xad\xbe\xef" else b"\x00\x01\x02\x03"
m.flush()
time.sleep(1)
checked = subprocess.run([flrmirror, "--check", src, dst], stdout=subprocess.PIPE, text=True)
m.close()
print(checked.stdout, end="")
sys.exit(checked.returncode)
PY
status=$?
cat "$work/check.out"
[ "$status" -eq 1 ] || fail "--check did not report the unseen changes (status $status)"
for f in "$truncated" "$mapped"; do
    grep -qxF "contents differ: ${f#"$src"/}" "$work/check.out" || fail "--check did not list ${f#"$src"/}"
done
[ "$(grep -c ': ' "$work/check.out")" -eq 3 ] || fail "--check listed more than the unseen changes"
# Closed, the mapped file is journaled and copied; the truncated one stays.
settled=no
for _ in $(seq 120); do
    "$flrmirror" --check "$src" "$dst" >"$work/check.out" 2>&1
    if [ "$(cat "$work/check.out")" = "contents differ: blind/truncated
flrmirror: 1 difference" ]; then settled=yes; break; fi
    sleep 0.25
done
[ "$settled" = yes ] || { cat "$work/check.out" >&2; fail "the mapped file was not copied within 30 s of its close"; }

kill -TERM "$follower"
for _ in $(seq 100); do kill -0 "$follower" 2>/dev/null || break; sleep 0.1; done
kill -0 "$follower" 2>/dev/null && fail "flrmirror --follow did not stop on SIGTERM within 10 s"
wait "$follower"
status=$?
follower=
[ "$status" -eq 0 ] || fail "flrmirror --follow exited with $status"
grep -E '^flrmirror: [0-9]+ entries applied, [0-9]+ bytes copied' "$work/follow.out" || fail "no summary"
cat "$work/follow.err"
echo "PASS (seed $seed)"
