#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Usage errors exit 2 with a message and never reach the driver: each one is
# run once with no daemon to answer (reaching the device would exit 1
# instead) and once against the daemon, whose journal and last error must be
# as they were afterwards. Every command's --help exits 0 with an example.
source "$(dirname "$0")/testlib.sh"

dir=$scratch/data
mkdir "$dir"
printf 'abc' >"$dir/file"
run --json fid "$dir/file"
fid=$(json_field fid)
long_text=$(printf 'x%.0s' $(seq 128))
# Paths of the driver's field size and more (2048 bytes: no room for the
# NUL), which need not exist: their length is refused first.
long_path=$scratch/$(printf 'p%.0s' $(seq $((2048 - ${#scratch} - 1))))
huge_path=$scratch/$(printf 'p%.0s' $(seq 5000))

# flrctl arguments | what the message must say
cases="inject stub 0123|must be 48 hex digits
inject stub ${fid:0:47}|must be 48 hex digits
inject stub ${fid:0:47}g|no hex digit
inject stub ${fid}0|must be 48 hex digits
readlink ${fid}00|must be 48 hex digits
inject unstub $fid --fs -1|must not be negative
inject twrite $fid --data abc --length -1|--length '-1' must not be negative
inject twrite $fid --data abc --length 4|out of range
inject twrite $fid --data abc --value 1x|is not a number
inject twrite $fid --data-file $scratch/missing|cannot read data file
inject twrite $fid --data a --data-file $dir/file|excludes
inject snap --fs 12x|is not a number
inject snap --fs 1 --value 9223372036854775808|out of range
inject snap --fs 1 --text $long_text|at most 127 fit
inject snap --text t|--fs is required
journal --max -1|must not be negative
journal --max 0|at least 1
capture start $scratch/missing|No such file or directory
capture start $dir --options 1.5|is not a number
capture stop|name the file system
capture stop $dir --fs 1|excludes
status $scratch/missing|No such file or directory
atime $dir maybe|must be 'on' or 'off'
flush-attrs $scratch/missing|No such file or directory
exclude $scratch/missing/x|No such file or directory
fid $scratch/missing|No such file or directory
stat-fid $fid|--dir is required
stat-fid $fid --dir $scratch/missing|No such file or directory
readlink nothex|must be 48 hex digits
detail start|FID is required
detail stop $fid --fs 0x|is not a number
capture start $long_path|PATH is 2048 bytes; at most 2047 fit
capture start $huge_path|PATH is $((${#huge_path})) bytes; at most 2047 fit
capture stop $long_path|PATH is 2048 bytes
status $long_path|PATH is 2048 bytes
atime $long_path on|PATH is 2048 bytes
flush-attrs $long_path|PATH is 2048 bytes
exclude $long_path|PATH is 2048 bytes
fid $long_path|PATH is 2048 bytes
fid --no-follow $huge_path|PATH is $((${#huge_path})) bytes
stat-fid $fid --dir /proc|the identifier belongs to file system
capture|flrctl capture: a command is needed: start, stop
inject|flrctl inject: a command is needed: noop, snap, stub, unstub, twrite
jornal|flrctl: unknown command 'jornal'; did you mean 'journal'?
--json jornal --max 1|unknown command 'jornal'; did you mean 'journal'?
capture begin $dir|flrctl capture: unknown command 'begin'; valid commands: start, stop
detail strat $fid|flrctl detail: unknown command 'strat'; did you mean 'start'?
--bogus|flrctl: unknown option '--bogus'; valid options: --help, --json, --version
journal --maxx 3|flrctl journal: unknown option '--maxx'; did you mean '--max'?
inject noop --no-such-option|flrctl inject noop: unknown option '--no-such-option'
status $dir extra|flrctl status: the following argument was not expected: extra"

last_error() { "$FLRCTL" --json last-error; }
run --json inject noop
before_seq=$(json_field seq)
before_error=$(last_error)

while IFS='|' read -r arguments message; do
    # shellcheck disable=SC2086 # the arguments are words
    VIDER_SOCKET=$scratch/no-daemon.sock run $arguments
    check "'$arguments' without a driver: exit status 2" "$STATUS" -eq 2
    check_contains "'$arguments': message" "$ERR" "$message"
    check "'$arguments': nothing on stdout" -z "$OUT"
    check "'$arguments': every line of the message starts with the program's name" \
        "$(grep -vc '^flrctl' <<<"$ERR")" -eq 0
    # shellcheck disable=SC2086
    run $arguments
    check "'$arguments' with the driver: exit status 2" "$STATUS" -eq 2
done <<<"$cases"

# Only the one NOOP injected here reached the journal, and no refusal was
# recorded.
run --json inject noop
check "nothing was queued by the usage errors" "$(json_field seq)" -eq $((before_seq + 1))
check "no refusal was recorded" "$(last_error)" = "$before_error"

# A missing program argument altogether.
run
check "no command: exit status 2" "$STATUS" -eq 2
check_contains "no command: the commands" "$ERR" "flrctl: a command is needed: capture, status"

# A path that fills the field but for its NUL is the driver's; one byte more
# under it is refused rather than cut back to it.
fit=$scratch
while [ $((${#fit} + 201)) -le 2047 ]; do
    fit=$fit/$(printf 'd%.0s' $(seq 200))
done
fit=$fit/$(printf 'e%.0s' $(seq $((2047 - ${#fit} - 1))))
mkdir -p "$fit/x"
run --json fid "$(dirname "$fit")"
parent_fid=$(json_field fid)
run --json fid "$fit"
check "a 2047-byte path is taken" "$STATUS" -eq 0
check "a 2047-byte path: its own identifier, not its parent's" "$(json_field fid)" != "$parent_fid"
run fid "$fit/x"
check "one byte more is refused: exit status 2" "$STATUS" -eq 2
check_contains "one byte more is refused: why" "$ERR" "PATH is 2049 bytes; at most 2047 fit"

# Help, with an example in every command's footer.
for command in "" capture "capture start" "capture stop" status atime flush-attrs exclude journal reset-seq \
    last-error inject "inject noop" "inject snap" "inject stub" "inject unstub" "inject twrite" fid stat-fid \
    readlink detail "detail start" "detail stop"; do
    # shellcheck disable=SC2086
    run $command --help
    check "'$command --help': exit status 0" "$STATUS" -eq 0
    check_contains "'$command --help': usage line" "$OUT" "Usage: flrctl"
    check_contains "'$command --help': example" "$OUT" "Example:
  "
done
run --version
check "--version: exit status 0" "$STATUS" -eq 0
check "--version prints it" -n "$OUT"

finish
