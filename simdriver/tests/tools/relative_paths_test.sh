#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# flrctl's path-taking commands with relative paths, from a shell in a
# directory that holds data/, against a daemon whose own working directory
# is elsewhere (vider-sim detaches it to /): each names the same file as its
# absolute form, and a name that exists only where the daemon runs is not
# found.
#   relative_paths_test.sh VIDER_SIM FLRCTL
source "$(dirname "$0")/clilib.sh"
SIM=$1 FLRCTL=$2
# The program under test runs from the scratch directory: absolute paths
# for the programs themselves.
SIM=$(realpath "$SIM") FLRCTL=$(realpath "$FLRCTL")

# A scratch tree on a tmpfs where one is writable: capturing it watches
# little else.
base=$work
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=$(mktemp -d /dev/shm/vider-relative.XXXXXX)
    cleanups+=("rm -rf '$base'")
fi
mkdir -p "$base/here/data/kept"
printf 'x' >"$base/here/data/file"
cd "$base/here" || exit 1

# The first program starts the daemon (detached: its directory is /).
run "$SIM" --capture inotify "$FLRCTL" reset-seq
check "the daemon starts" "$STATUS" -eq 0
cleanups+=("'$SIM' --stop >/dev/null 2>&1")

flrctl() { run "$SIM" "$FLRCTL" "$@"; }
fid_of() {
    flrctl --json fid "$1"
    python3 -c 'import json,sys; print(json.loads(sys.stdin.read())["fid"])' <<<"$OUT"
}

# relative path | its absolute form
while IFS='|' read -r relative absolute; do
    check "fid $relative = fid $absolute" "$(fid_of "$relative")" = "$(fid_of "$absolute")"
done <<EOF_CASES
data/file|$base/here/data/file
./data/../data/file|$base/here/data/file
data|$base/here/data
.|$base/here
EOF_CASES

# Present at /, where the daemon runs, and absent here.
for name in etc proc tmp; do
    flrctl fid "$name"
    check "fid $name is not found here (exit $STATUS)" "$STATUS" -ne 0
    check "fid $name: No such file or directory" "${ERR#*No such file or directory}" != "$ERR"
done

# Every path-taking command: subcommand and arguments | what it prints
while IFS='|' read -r arguments words; do
    read -r -a words_list <<<"$arguments"
    flrctl "${words_list[@]}"
    expect "flrctl $arguments" 0 out "$words"
done <<'EOF_CASES'
capture start data|data;started
status data|data;captured
status ./data/kept/..|captured
exclude ./data/kept|kept
atime data/kept on|on
flush-attrs data|data
capture stop data|data;stopped
status data|data;not-captured
EOF_CASES
flrctl --json flush-attrs data/file
check "flush-attrs: one exclusion and atime on, from relative paths" \
    "$(python3 -c 'import json,sys; d=json.loads(sys.stdin.read()); print(d["exclusions"], d["atime"])' <<<"$OUT")" = "1 True"

# The journal holds the paths as they were given.
flrctl --json journal
check "capture entries carry the relative path" \
    "$(python3 -c '
import json, sys
print(" ".join(e.get("path", "") for e in map(json.loads, sys.stdin.read().splitlines()) if e["kind"].startswith("capture")))' <<<"$OUT")" = "data data"
finish
