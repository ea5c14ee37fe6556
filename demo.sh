#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Set-up and the main job in one command, on a fresh Debian machine:
# installs the packages the build needs, builds the library, the simulated
# driver and flrctl, then, under vider-sim: captures the file system of a
# fresh directory, makes a few real changes in it, injects a snapshot
# record, stops capture and prints the journal that results. The daemon it
# starts has a socket of its own and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
install_packages build

echo "demo: building in build/"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target flrctl viderd vider-sim vider-preload >/dev/null

# A tmpfs where there is one: a whole-file-system capture (as root) sees
# little there besides the demo's own changes.
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vider-demo.XXXXXX")
dir=$(mktemp -d "$base/vider-demo-files.XXXXXX")
export VIDER_SOCKET=$work/viderd.sock
sim=build/simdriver/tools/vider-sim
finish() {
    "$sim" --stop >/dev/null 2>&1 || true
    rm -rf "$work" "$dir"
}
trap finish EXIT

flrctl() {
    echo "\$ flrctl $*"
    "$sim" build/tools/flrctl/flrctl "$@"
}
change() {
    echo "\$ $*"
    "$@"
}

flrctl capture start "$dir"
change sh -c "echo 'first draft' > $dir/report.txt"
change mv "$dir/report.txt" "$dir/report-final.txt"
change chmod 600 "$dir/report-final.txt"
change mkdir "$dir/archive"
change rm "$dir/report-final.txt"
flrctl inject snap --fs "$(stat -c %d "$dir")" --text "demo snapshot" --value 1
flrctl capture stop "$dir"
flrctl journal
