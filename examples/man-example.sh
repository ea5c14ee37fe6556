#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Prints the program of FlrDriver(3)'s EXAMPLES section as C++ source, so
# that CI compiles the very text the page shows.
set -euo pipefail
page=${1:-$(dirname "$0")/../man/FlrDriver.3}
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" | sed -n '/^\.EX$/,/^\.EE$/p' | sed '1d;$d' |
  sed -e 's/\\-/-/g' -e 's/\\e/\\/g'
