#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Set-up and the main job in one command, on a fresh Debian machine:
# installs the packages the build needs, builds the library and the
# simulated driver, then runs capture-demo under vider-sim. The demo captures
# the file system of a fresh directory, changes files in it, injects a
# snapshot record and prints the journal that results. The daemon it starts
# has a socket of its own and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libcli11-dev)
missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    echo "demo: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

echo "demo: building in build/"
cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target capture-demo viderd vider-sim vider-preload >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vider-demo.XXXXXX")
export VIDER_SOCKET=$work/viderd.sock
trap 'build/simdriver/tools/vider-sim --stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
build/simdriver/tools/vider-sim build/examples/capture-demo/capture-demo "$work"
