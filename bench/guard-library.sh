#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Regression guard: the library's own cost on every FlrDriver method stays
# within its target.
#
#   bench/guard-library.sh [BUILD_DIR]
#
# BUILD_DIR is a Release build with -DFLR_BUILD_BENCHMARKS=ON (default
# build-perf); library_bench is built there if missing. Each method runs
# beside its hand-written ioctl and the bare system call, briefly, in
# REPETITIONS (default 7) repetitions interleaved at random so that a burst of
# load on the machine hits every benchmark alike.
#
# Rule: for every method, on CPU time per call (wall time on a shared machine
# also counts waiting for a core), median(library) - median(baseline) must not exceed
# LIMIT_PERCENT (default 5) percent of median(bare system call) plus
# NOISE_PERCENT (default 3) points for the spread of medians of brief runs on
# a shared machine. The table and the verdict are printed; the exit status is
# non-zero when any method is over.
set -euo pipefail

build=${1:-build-perf}
repetitions=${REPETITIONS:-7}
limit=${LIMIT_PERCENT:-5}
noise=${NOISE_PERCENT:-3}
program="$build/bench/library_bench"

if [[ ! -x "$program" ]]; then
  cmake --build "$build" --target library_bench >&2
fi

allowed=$(awk -v l="$limit" -v n="$noise" 'BEGIN { printf "%.1f", l + n }')
echo "target: ${limit}% of a bare system call, ${noise} points allowed for noise (over ${allowed}% fails)"
"$program" --benchmark_min_time=0.02 --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
  --benchmark_color=false --limit_percent="$allowed"
