#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Compares the built library's ABI with the checked-in baseline: an
# incompatible change fails; a compatible addition is reported.
# To change the ABI on purpose, regenerate the baseline (see the README).
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

library=${1:-build/src/libflrdriver.so}
step "abi: abidiff against tests/abi/flrdriver.abi"
current=$(mktemp)
trap 'rm -f "$current"' EXIT
abidw --no-corpus-path --headers-dir include --headers-dir src/support/include "$library" >"$current"
set +e
abidiff --headers-dir1 include --headers-dir2 include tests/abi/flrdriver.abi "$current"
status=$?
set -e
# abidiff's status is a bit field: 1 error, 2 usage, 4 ABI change, 8 incompatible change.
if (( status & 11 )); then
  echo "abidiff: incompatible ABI change or error (status $status)" >&2
  exit 1
fi
if (( status & 4 )); then
  echo "abidiff: compatible ABI change; update the baseline if it is intended"
fi
echo "abi: compatible with the baseline"
