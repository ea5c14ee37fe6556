#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Prints the functions a shared library exports, demangled, one per line,
# sorted and without addresses or version tags: the form of the checked-in
# symbol lists. Functions are D (descriptors) on big-endian PowerPC.
set -euo pipefail
"${NM:-nm}" -DC --defined-only "$1" |
  awk '$2 ~ /^[TWVDR]$/ { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
  sed -E 's/@@?[A-Z0-9_.]+$//' |
  LC_ALL=C sort -u
