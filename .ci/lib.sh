# SPDX-License-Identifier: LGPL-2.1-or-later
# Shared by the CI scripts: step banners with elapsed time.
ci_started=${ci_started:-$(date +%s)}
export ci_started
step() { printf '\n=== %s (at %ss)\n' "$1" "$(( $(date +%s) - ci_started ))"; }
jobs=$(nproc)
