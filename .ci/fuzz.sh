#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# A short, bounded libFuzzer run from the checked-in seeds: any crash, leak,
# sanitizer report, broken invariant or hang (per-input timeout) fails it.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

seconds=${FLR_FUZZ_SECONDS:-20}
step "fuzz build (clang, libFuzzer, ASan+UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLR_BUILD_TESTS=OFF \
  -DFLR_BUILD_FUZZERS=ON -DFLR_SANITIZE=fuzzer-no-link,address,undefined -DFLR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-fuzz -j"$jobs" --target flrdriver_fuzzer vidersim_request_fuzzer vidersim_recording_fuzzer \
  vider_entry_fuzzer

step "fuzz run: ${seconds}s"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build-fuzz/fuzz/flrdriver_fuzzer "$work" fuzz/corpus -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1

step "fuzz run of the daemon's request decoder: ${seconds}s"
request_work=$(mktemp -d)
trap 'rm -rf "$work" "$request_work"' EXIT
build-fuzz/fuzz/vidersim_request_fuzzer "$request_work" fuzz/request_corpus -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1

# The recording reader is small: a third of the time covers it.
recording_seconds=$(( seconds >= 60 ? 20 : seconds ))
step "fuzz run of the recording reader: ${recording_seconds}s"
recording_work=$(mktemp -d)
trap 'rm -rf "$work" "$request_work" "$recording_work"' EXIT
build-fuzz/fuzz/vidersim_recording_fuzzer "$recording_work" fuzz/recording_corpus -max_total_time="$recording_seconds" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1

# The entry decoder is one small header: a short run covers it.
entry_seconds=$(( seconds >= 15 ? 15 : seconds ))
step "fuzz run of the journal-entry decoder: ${entry_seconds}s"
entry_work=$(mktemp -d)
trap 'rm -rf "$work" "$request_work" "$recording_work" "$entry_work"' EXIT
build-fuzz/fuzz/vider_entry_fuzzer "$entry_work" fuzz/entry_corpus -max_total_time="$entry_seconds" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
