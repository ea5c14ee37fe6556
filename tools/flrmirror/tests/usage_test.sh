#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# flrmirror refuses what it cannot do with a message and status 2 before it
# opens the driver, and --check (which needs no driver) lists differences
# and exits 1, or says the trees are the same and exits 0.
#   usage_test.sh FLRMIRROR
set -u
umask 022
flrmirror=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/flrmirror-usage.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
expect() { # expect STATUS TEXT -- ARGS...: the status, and TEXT in what it printed
    local status=$1 text=$2
    shift 3
    local out got=0
    out=$("$flrmirror" "$@" 2>&1) || got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
        echo "FAIL: flrmirror $* -> $got (wanted $status with '$text'): $out"
        failures=$((failures + 1))
    fi
}
mkdir -p "$work/src/sub" "$work/dst"
echo a > "$work/src/file"
expect 2 "SRC is required" --
expect 2 "No such file or directory" -- "$work/missing" "$work/dst"
expect 2 "is not a directory" -- "$work/src/file" "$work/dst"
expect 2 "must not hold each other" -- "$work/src" "$work/src/sub/dst"
expect 2 "must not hold each other" -- "$work/src/sub" "$work/src"
expect 2 "excludes" -- --once --follow "$work/src" "$work/dst"
expect 2 "excludes" -- --check --follow "$work/src" "$work/dst"
expect 1 "only in SRC: file" -- --check "$work/src" "$work/dst"
cp -a "$work/src/." "$work/dst/"
expect 0 "are the same" -- --check "$work/src" "$work/dst"
chmod 600 "$work/dst/file"
echo b > "$work/dst/file"
ln -s x "$work/dst/sub/link"
expect 1 "mode differs: file (0644 in SRC, 0600 in DST)" -- --check "$work/src" "$work/dst"
expect 1 "contents differ: file" -- --check "$work/src" "$work/dst"
expect 1 "only in DST: sub/link" -- --check "$work/src" "$work/dst"
expect 1 "3 differences" -- --check "$work/src" "$work/dst"
# A non-UTF-8 name is listed as it is.
touch "$work/src/caf$(printf '\351')"
expect 1 "only in SRC: caf$(printf '\351')" -- --check "$work/src" "$work/dst"
[ "$failures" -eq 0 ] && echo PASS
exit $((failures > 0))
