#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The whole test suite under AddressSanitizer + UndefinedBehaviorSanitizer,
# then under ThreadSanitizer. Any report aborts the test that made it.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

for sanitizer in address,undefined thread; do
  dir=build-${sanitizer%%,*}
  step "sanitizer build: $sanitizer"
  # -O1, as the sanitizers' own guides advise: the reports keep their lines
  # and frames, and the instrumented build takes about half the time of -O2.
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLR_SANITIZE="$sanitizer" -DFLR_WARNINGS_AS_ERRORS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g -DNDEBUG" >/dev/null
  cmake --build "$dir" -j"$jobs" --target flr_sanitizable_tests
  step "sanitizer tests: $sanitizer"
  ctest --test-dir "$dir" --output-on-failure -L '^sanitizable$' -j"$jobs"
done
