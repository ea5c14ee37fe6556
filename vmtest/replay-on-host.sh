#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# replay-on-host.sh VIDER_SIM REPLAY_PROBE DIR
#
# The program the test machine recorded against the vider module, run again
# here from DIR/recording, with no driver and no daemon: its output must be
# what it printed inside the machine (DIR/output), and no command may differ
# from the recording.
set -u
vider_sim=$1 probe=$2 dir=$3
for file in recording output arguments; do
    if [ ! -s "$dir/$file" ]; then
        echo "replay-on-host: $dir/$file is missing: did the machine run the recording?" >&2
        exit 1
    fi
done
if ! grep -q '^noop: [0-9]' "$dir/output"; then
    echo "replay-on-host: the program got no answer from the module inside the machine" >&2
    exit 1
fi
read -r -a arguments <"$dir/arguments"
VIDER_SOCKET=$dir/no-daemon.sock "$vider_sim" --replay "$dir/recording" "$probe" "${arguments[@]}" \
    >"$dir/replayed" 2>"$dir/replayed.err"
status=$?
cat "$dir/replayed.err" >&2
if [ "$status" -ne 0 ]; then
    echo "replay-on-host: the replay ended with status $status" >&2
    exit 1
fi
if [ -s "$dir/replayed.err" ]; then
    echo "replay-on-host: the replay reported differences" >&2
    exit 1
fi
if ! diff -u "$dir/output" "$dir/replayed"; then
    echo "replay-on-host: the replayed output differs from the machine's" >&2
    exit 1
fi
echo "replay-on-host: $(wc -l <"$dir/output") lines, the same as inside the machine"
