#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Regression guard for the simulated driver's speed, against a private
# daemon: one command's round trip through vider-sim and viderd must stay
# within 1.5 times a bare Unix stream round trip of the same size measured
# in the same run, and real changes made as fast as one process can must
# all be captured. Prints the figures; exits 1 when the ratio is exceeded,
# 2 when a change was lost, 3 when something could not run. The daemon is
# stopped however the script ends.
#   bench/guard-simdriver.sh [BUILD_DIR]   (a Release build with -DFLR_BUILD_BENCHMARKS=ON)
set -uo pipefail

build=${1:-build-bench}
limit=${GUARD_RATIO_LIMIT:-1.5}
seconds=${GUARD_CAPTURE_SECONDS:-1}
sim=$build/simdriver/tools/vider-sim
bench=$build/bench/simdriver_bench
rate=$build/bench/capture-rate
for program in "$sim" "$bench" "$rate"; do
    if [ ! -x "$program" ]; then
        echo "guard-simdriver: $program is missing; build simdriver_bench capture-rate viderd vider-sim vider-preload" >&2
        exit 3
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/guard-simdriver.XXXXXX")
export VIDER_SOCKET=$work/viderd.sock
finish() {
    "$sim" --stop >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 3' INT TERM

# Both round trips on one CPU (the daemon that vider-sim starts inherits
# it): what is compared is then the work on the path, not where a busy
# machine's scheduler happened to put the two ends. GUARD_CPU picks the CPU
# (default: the first this script may use); GUARD_CPU=none leaves them free.
cpu=${GUARD_CPU:-$(taskset -cp $$ 2>/dev/null | sed -E 's/.*: *//; s/[-,].*//')}
pin=()
if [ "$cpu" != none ] && [ -n "$cpu" ] && command -v taskset >/dev/null; then
    pin=(taskset -c "$cpu")
fi

# Medians of interleaved repetitions: the machine may be busy, and all
# rows then see the same load. The limit applies to the bare round trip
# whose echo process runs in a session of its own (own_session:1), as the
# detached daemon does; the ratio to the one within a session is printed too.
if ! "${pin[@]}" "$sim" "$bench" --benchmark_filter='BM_CommandThroughDaemon|BM_BareStreamRoundTrip' \
    --benchmark_repetitions=5 --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=csv >"$work/round-trip.csv" 2>"$work/bench.err"; then
    cat "$work/bench.err" >&2
    echo "guard-simdriver: the round-trip benchmark failed" >&2
    exit 3
fi
median() { awk -F, -v pattern="$1" '$1 ~ pattern { print $3; exit }' "$work/round-trip.csv"; }
daemon=$(median '^"BM_CommandThroughDaemon_median"$')
bare=$(median '^"BM_BareStreamRoundTrip/.*own_session:1_median"$')
sameSession=$(median '^"BM_BareStreamRoundTrip/.*own_session:0_median"$')
if [ -z "$daemon" ] || [ -z "$bare" ] || [ -z "$sameSession" ]; then
    cat "$work/round-trip.csv" >&2
    echo "guard-simdriver: no medians in the benchmark's output" >&2
    exit 3
fi
ratio=$(awk -v d="$daemon" -v b="$bare" 'BEGIN { printf "%.2f", d / b }')
sameRatio=$(awk -v d="$daemon" -v b="$sameSession" 'BEGIN { printf "%.2f", d / b }')
printf 'round trip         through the daemon %.0f ns, bare %.0f ns, ratio %s (limit %s, cpu %s)\n' \
    "$daemon" "$bare" "$ratio" "$limit" "${cpu:-any}"
printf 'round trip         bare within one session %.0f ns, ratio %s (not checked)\n' "$sameSession" "$sameRatio"

base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    base=/dev/shm
fi
"$sim" "$rate" "$seconds" "$base"
captured=$?

status=0
if awk -v r="$ratio" -v l="$limit" 'BEGIN { exit !(r > l) }'; then
    echo "guard-simdriver: a command through the daemon costs more than $limit bare round trips" >&2
    status=1
fi
if [ "$captured" -eq 2 ]; then
    echo "guard-simdriver: changes were lost" >&2
    status=2
elif [ "$captured" -ne 0 ]; then
    echo "guard-simdriver: the capture rate could not be measured" >&2
    status=3
fi
exit "$status"
