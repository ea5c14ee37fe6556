#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# flrmirror against rsync and cp, side by side in one run, under vider-sim
# with a daemon of its own:
#   bench/mirror-bench.sh [BUILD_DIR] [CAPTURE]   (CAPTURE: auto, inotify or fanotify)
# A tree of 100,000 small files in 1,000 directories; its initial copy by
# `cp -a`, by rsync's first copy and by flrmirror (capture start, marker,
# copy); then 1,000 random changes and the time each replica takes to
# converge: `flrmirror --once` from the journal against
# `rsync -a --delete SRC/ DST/` rescanning both trees. Both replicas are
# then compared with SRC (`flrmirror --check`). Installs Debian's rsync when
# missing. Env: MIRROR_BENCH_FILES, MIRROR_BENCH_DIRS, MIRROR_BENCH_CHANGES.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
capture=${2:-auto}
if [ -z "${VIDER_SOCKET:-}" ]; then
    exec bash simdriver/tests/integration/with_private_daemon.sh "$build/simdriver/tools/vider-sim" "$capture" \
        bash "$0" "$build" "$capture"
fi
if ! command -v rsync >/dev/null; then
    sudo=; [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get install -y -qq --no-install-recommends rsync >/dev/null
fi
files=${MIRROR_BENCH_FILES:-100000} dirs=${MIRROR_BENCH_DIRS:-1000} changes=${MIRROR_BENCH_CHANGES:-1000}
flrmirror=$build/tools/flrmirror/flrmirror
work=$(mktemp -d "${FLR_VMTEST_SCRATCH:-/tmp}/mirror-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
src=$work/src
mkdir "$src" "$work/cp" "$work/rsync"
# cp and rsync run without the interposer, as they would anywhere.
plain() { env -u LD_PRELOAD "$@"; }
seconds() { # seconds COMMAND...: runs it, prints its wall time
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}
echo "making $files files in $dirs directories under $work"
plain python3 bench/mirror_tree.py make "$src" "$dirs" "$files" 1
sync
cp_first=$(seconds plain cp -a "$src/." "$work/cp/")
rsync_first=$(seconds plain rsync -a --delete "$src/" "$work/rsync/")
mirror_first=$(seconds "$flrmirror" --once "$src" "$work/mirror")
echo "making $changes changes"
plain python3 bench/mirror_tree.py change "$src" "$changes" 2
# Let the capture journal the last of them before either side starts.
sleep 1
mirror_again=$(seconds "$flrmirror" --once "$src" "$work/mirror")
rsync_again=$(seconds plain rsync -a --delete "$src/" "$work/rsync/")
# What a run costs with nothing to do: start, the state, one empty read.
mirror_idle=$(seconds "$flrmirror" --once "$src" "$work/mirror")
for replica in mirror rsync; do
    if ! "$flrmirror" --check "$src" "$work/$replica" >"$work/check.out"; then
        echo "the $replica replica differs from SRC:"; head -20 "$work/check.out"; exit 1
    fi
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
catchup=$(ratio "$rsync_again" "$mirror_again")
initial=$(ratio "$mirror_first" "$cp_first")
printf '%-44s %10s %10s\n' "what (seconds, one run)" flrmirror baseline
printf '%-44s %10s %10s\n' "initial copy, against cp -a" "$mirror_first" "$cp_first"
printf '%-44s %10s %10s\n' "initial copy, against rsync's first copy" "$mirror_first" "$rsync_first"
printf '%-44s %10s %10s\n' "converge after $changes changes, against rsync" "$mirror_again" "$rsync_again"
printf '%-44s %10s %10s\n' "a run with nothing to do" "$mirror_idle" "-"
met() { awk "BEGIN { exit !($1) }" && echo met || echo "NOT met"; }
echo "catching up: rsync / flrmirror = ${catchup}x (target >= 50x: $(met "$catchup >= 50"))"
echo "initial copy: flrmirror / cp -a = ${initial}x (target <= 1.5x: $(met "$initial <= 1.5"))"
echo "both replicas identical to SRC"
