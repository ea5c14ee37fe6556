#!/usr/bin/env bash
# shellcheck disable=SC2016 # the steps are shell text, expanded as they run
# SPDX-License-Identifier: LGPL-2.1-or-later
# Set-up and the main job in one command, on a fresh Debian machine:
# installs the packages the build needs, builds the library, the simulated
# driver and flrctl, then, under vider-sim: captures the file system of a
# fresh directory, makes a few real changes in it, injects a snapshot
# record, stops capture and prints the journal that results. The daemon it
# starts has a socket of its own and is stopped at the end.
#
# Each step is printed as the shell line it runs, so the transcript can be
# pasted into a shell at the top of the repository, line by line, and does
# the same there (the build aside).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
install_packages build

echo "demo: building in build/ (a few minutes on two cores the first time)"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target flrctl viderd vider-sim vider-preload >/dev/null

# A tmpfs where there is one: nothing written there reaches a disk.
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
fi

dir="" VIDER_SOCKET=""
finish() {
    if [ -n "$VIDER_SOCKET" ]; then
        build/simdriver/tools/vider-sim --stop >/dev/null 2>&1 || true
        rm -rf "$(dirname "$VIDER_SOCKET")"
    fi
    if [ -n "$dir" ]; then
        rm -rf "$dir"
    fi
}
trap finish EXIT

# Prints a line of shell as typed, then runs it in this shell. The steps are
# in single quotes: their expansions happen when they run.
step() {
    printf '$ %s\n' "$1"
    eval "$1"
}

step 'export PATH=$PWD/build/simdriver/tools:$PWD/build/tools/flrctl:$PATH'
step "export VIDER_SOCKET=\$(mktemp -d $(printf %q "${TMPDIR:-/tmp}")/vider-demo.XXXXXX)/viderd.sock"
step "dir=\$(mktemp -d $(printf %q "$base")/vider-demo-files.XXXXXX)"
# The daemon captures the directory's tree (inotify), not its whole file
# system (fanotify, as root), so that other programs' changes elsewhere on
# it stay out of the journal and the transcript is the same on every run.
step 'vider-sim --capture inotify flrctl capture start "$dir"'
step "echo 'first draft' > \"\$dir/report.txt\""
step 'mv "$dir/report.txt" "$dir/report-final.txt"'
step 'chmod 600 "$dir/report-final.txt"'
step 'mkdir "$dir/archive"'
step 'rm "$dir/report-final.txt"'
step "vider-sim flrctl inject snap --fs \"\$(stat -c %d \"\$dir\")\" --text 'demo snapshot' --value 1"
step 'vider-sim flrctl capture stop "$dir"'
step 'vider-sim flrctl journal'
step 'vider-sim --stop'
step 'rm -r "$dir" "$(dirname "$VIDER_SOCKET")"'
dir="" VIDER_SOCKET=""
