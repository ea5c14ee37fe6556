# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the command-line scripts of vider-sim and viderd:
#   run PROGRAM ARGS...       runs it with standard input closed; sets OUT, ERR, STATUS
#   expect NAME STATUS STREAM WORDS
#                             after run: the exit status, the stream that holds
#                             the message (out or err; the other must be empty,
#                             "-" lets both speak) and each ;-separated WORD in it
#   check TEXT COND...        records a failure with TEXT unless `test COND` holds
#   finish                    the script's exit status: 1 if any check failed
# Every script works in $work, a fresh directory removed at the end, and
# gives each daemon it may start a socket there.
set -u
failures=0
work=$(mktemp -d "${TMPDIR:-/tmp}/vider-cli-test.XXXXXX")
export VIDER_SOCKET=$work/viderd.sock
cleanups=()
at_exit() {
    local step
    for step in "${cleanups[@]}"; do
        eval "$step"
    done
    rm -rf "$work"
}
trap at_exit EXIT

run() {
    OUT=$("$@" 2>"$work/.stderr" </dev/null)
    STATUS=$?
    ERR=$(cat "$work/.stderr")
}

fail() {
    echo "FAIL: $1" >&2
    echo "  status: $STATUS" >&2
    echo "  stdout: $OUT" >&2
    echo "  stderr: $ERR" >&2
    failures=$((failures + 1))
}

check() {
    local what=$1
    shift
    test "$@" || fail "$what"
}

expect() {
    local name=$1 status=$2 stream=$3 words=$4 text word
    [ "$STATUS" = "$status" ] || fail "$name: exit status $STATUS, not $status"
    case "$stream" in
    out) text=$OUT; [ -z "$ERR" ] || fail "$name: standard error should be empty" ;;
    err) text=$ERR; [ -z "$OUT" ] || fail "$name: standard output should be empty" ;;
    *) text="$OUT$ERR" ;;
    esac
    IFS=';' read -r -a listed <<<"$words"
    for word in "${listed[@]}"; do
        case "$text" in
        *"$word"*) ;;
        *) fail "$name: '$word' missing from std$stream" ;;
        esac
    done
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
