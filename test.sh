#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The test suite in one command, on a fresh Debian machine: installs what
# it needs, builds everything in build/ and runs every test with CTest. CI
# runs this same command, with FLR_WARNINGS_AS_ERRORS=ON.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
install_packages test

cmake -S . -B build -DFLR_WARNINGS_AS_ERRORS="${FLR_WARNINGS_AS_ERRORS:-OFF}"
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
