#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Instructions per call of every FlrDriver method and of its hand-written
# ioctl, counted by callgrind: exact and repeatable where times are noisy.
#
#   bench/callgrind.sh [BUILD_DIR] [ITERATIONS]
#
# BUILD_DIR is a build with -DFLR_BUILD_BENCHMARKS=ON (default build-perf);
# library_callgrind is built there if it is missing. Each case runs
# ITERATIONS times (default 1000) after a warm-up; the counters are zeroed
# before and dumped after each run, so a dump holds that loop alone, device
# and system-call wrapper included on both sides. The table gives the
# instructions per call and the library's extra instructions.
set -euo pipefail

build=${1:-build-perf}
iterations=${2:-1000}
program="$build/bench/library_callgrind"

if [[ ! -x "$program" ]]; then
  cmake --build "$build" --target library_callgrind >&2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! valgrind --tool=callgrind --callgrind-out-file="$work/dump" "$program" "$iterations" \
  >"$work/output" 2>"$work/valgrind.log"; then
  cat "$work/valgrind.log" >&2
  exit 1
fi

# One line per dump: its label, then its instruction count.
for dump in $(ls "$work" | grep -E '^dump\.[0-9]+$' | sort -t. -k2 -n); do
  awk '/^desc: Trigger: Client Request: / { sub(/^desc: Trigger: Client Request: /, ""); label = $0 }
       /^summary: / { count = $2 }
       END { print label "\t" count }' "$work/$dump"
done >"$work/counts"

awk -F'\t' -v n="$iterations" '
  function perCall(count) { return count / n }
  $1 == "syscall" { syscall = perCall($2); next }
  {
    split($1, words, " ")
    side = words[1]
    name = substr($1, length(side) + 2)
    if (!(name in seen)) { order[++cases] = name; seen[name] = 1 }
    value[side, name] = perCall($2)
  }
  END {
    printf "instructions per call (%d calls each); one bare system call: %.1f\n", n, syscall
    printf "%-24s %10s %10s %10s\n", "method", "library", "baseline", "diff"
    for (i = 1; i <= cases; ++i) {
      name = order[i]
      library = value["library", name]
      baseline = value["baseline", name]
      printf "%-24s %10.1f %10.1f %10.1f\n", name, library, baseline, library - baseline
    }
  }' "$work/counts"
