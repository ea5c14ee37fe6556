#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Runs PROGRAM under vider-sim with a daemon of its own, on a socket in a
# fresh directory, and stops that daemon afterwards whatever happened:
#   with_private_daemon.sh VIDER_SIM CAPTURE PROGRAM [ARGS...]
# CAPTURE is the daemon's --capture (auto, fanotify or inotify). The exit
# status is PROGRAM's.
set -u
vider_sim=$1 capture=$2
shift 2
work=$(mktemp -d "${TMPDIR:-/tmp}/vider-test.XXXXXX")
export VIDER_SOCKET=$work/viderd.sock VIDER_SIM=$vider_sim
# Scratch directories on a tmpfs where one is writable: a whole-file-system
# capture there sees little besides the tests' own changes.
if [ -z "${FLR_VMTEST_SCRATCH:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export FLR_VMTEST_SCRATCH=/dev/shm
fi

finish() {
    "$vider_sim" --stop >/dev/null 2>&1
    # The daemon removes its socket as it exits; wait for that, boundedly.
    for _ in $(seq 50); do
        [ -e "$VIDER_SOCKET" ] || break
        sleep 0.1
    done
    rm -rf "$work"
}
trap finish EXIT

"$vider_sim" --capture "$capture" "$@"
