#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# The package as installed: `cmake --install` into a fresh prefix, then
# flrdriver imported from the prefix's site directory (stubs beside it),
# loading the prefix's library, and used under the prefix's own vider-sim.
#   installed_test.sh BUILD_DIR PYTHON SITE_DIR_IN_PREFIX BIN_DIR_IN_PREFIX
set -euo pipefail
build=$1 python=$2 site_rel=$3 bin_rel=$4
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/flrdriver-prefix.XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
site=$prefix/$site_rel
for file in __init__.py _types.py __init__.pyi py.typed; do
    [ -f "$site/flrdriver/$file" ] || { echo "FAIL: $site/flrdriver/$file not installed" >&2; exit 1; }
done

# Nothing of the build tree on the path: the prefix alone must serve.
env -u PYTHONPATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 FLR_PREFIX="$prefix" \
  bash "$here/../../simdriver/tests/integration/with_private_daemon.sh" "$prefix/$bin_rel/vider-sim" inotify \
  "$python" -c '
import os, sys
import flrdriver
prefix = os.path.realpath(os.environ["FLR_PREFIX"])
assert os.path.realpath(flrdriver.__file__).startswith(prefix + os.sep), flrdriver.__file__
with flrdriver.Driver() as driver:
    sequence = driver.inject_noop().sequence
    entries = [entry for entry in driver.entries() if entry.sequence == sequence]
    assert [entry.kind for entry in entries] == [flrdriver.EntryKind.NOOP], entries
libraries = {line.split()[-1] for line in open("/proc/self/maps") if "libflrdriver.so" in line}
assert libraries and all(os.path.realpath(path).startswith(prefix + os.sep) for path in libraries), libraries
print("flrdriver imported from", os.path.dirname(flrdriver.__file__))
'
