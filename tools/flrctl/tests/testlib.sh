# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the flrctl test scripts, which run under vider-sim with a daemon
# of their own (VIDER_SOCKET and VIDER_SIM set by with_private_daemon.sh):
#   run ARGS...          runs flrctl; sets OUT, ERR and STATUS
#   check TEXT COND...   records a failure with TEXT unless `test COND` holds
#   json_field KEY       a member of the JSON object in $OUT, as Python prints it
#   finish               the script's exit status: 1 if any check failed
set -u
FLRCTL=$1
failures=0
scratch=$(mktemp -d "${FLR_VMTEST_SCRATCH:-${TMPDIR:-/tmp}}/flrctl-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

run() {
    OUT=$("$FLRCTL" "$@" 2>"$scratch/stderr")
    STATUS=$?
    ERR=$(cat "$scratch/stderr")
}

check() {
    local what=$1
    shift
    if ! test "$@"; then
        echo "FAIL: $what" >&2
        echo "  flrctl stdout: $OUT" >&2
        echo "  flrctl stderr: $ERR" >&2
        failures=$((failures + 1))
    fi
}

contains() {
    case "$1" in *"$2"*) return 0 ;; esac
    return 1
}

check_contains() {
    local what=$1 text=$2 part=$3
    if ! contains "$text" "$part"; then
        echo "FAIL: $what: '$part' not in output" >&2
        echo "  got: $text" >&2
        failures=$((failures + 1))
    fi
}

# Booleans print as True/False, None as None, strings as they are.
json_field() {
    python3 -c 'import json, sys; print(json.loads(sys.stdin.read())[sys.argv[1]])' "$1" <<<"$OUT"
}

# Every line of $OUT parsed as JSON; prints the values of KEY, one a line.
json_lines_field() {
    python3 -c '
import json, sys
for line in sys.stdin.read().splitlines():
    print(json.loads(line)[sys.argv[1]])' "$1" <<<"$OUT"
}

finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}
