#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The library and its whole test suite cross-built for 64-bit big-endian
# PowerPC and run under user-mode QEMU: command numbers against their
# PowerPC values, and records seen in big-endian byte order. The simulated
# driver is left out: it needs the host kernel's notification interfaces,
# which user-mode QEMU does not translate.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

step "ppc64 cross build"
cmake -S . -B build-ppc64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc64-linux-gnu.cmake \
  -DFLR_BUILD_SIMDRIVER=OFF -DFLR_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-ppc64 -j"$jobs"

step "ppc64 tests under qemu-ppc64"
ctest --test-dir build-ppc64 --output-on-failure -j"$jobs"
