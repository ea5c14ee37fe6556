#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Every test program under memcheck: no invalid access, no leak, and no
# uninitialised byte in a record handed to the device (the simulated device
# asks memcheck about every record it receives). Any error fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

# The build of the test command (test.sh) has this configuration: reused,
# so that only what is missing is built.
step "valgrind build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFLR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build -j"$jobs" --target flr_sanitizable_tests

step "valgrind tests"
status=0
while read -r program; do
  echo "--- memcheck: $program"
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    --errors-for-leak-kinds=definite,indirect,possible --track-origins=yes "$program" --gtest_brief=1 \
    || status=1
done < <(ctest --test-dir build -L '^sanitizable$' --show-only=json-v1 |
         python3 -c 'import json,sys; print("\n".join(sorted({t["command"][0] for t in json.load(sys.stdin)["tests"]})))')
exit $status
