#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Fails when the library's exported functions differ from the checked-in
# list: a member added, removed, or with a drifted parameter type.
set -euo pipefail
library=$1
expected=$2
here=$(dirname "$0")
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
bash "$here/list_exports.sh" "$library" >"$actual"
if ! diff -u "$expected" "$actual"; then
  echo "exported symbols of $library differ from $expected (- expected, + actual)" >&2
  exit 1
fi
echo "exports of $(basename "$library") match $(basename "$expected"): $(wc -l <"$actual") symbols"
