# SPDX-License-Identifier: LGPL-2.1-or-later
"""Fixtures of the binding's tests, which run under vider-sim with a daemon of
their own (with_private_daemon.sh sets VIDER_SIM and VIDER_SOCKET).

The daemon captures with inotify, over the directory a test names, so a test
sees the changes of its own private directory; it still finds them by their
identifiers and names, never by assuming it is alone on the machine.
"""

import os
import shutil
import subprocess
import tempfile

import pytest

import flrdriver


def vider_sim(*args):
    """Runs vider-sim on the tests' daemon (setting a fault, ...)."""
    command = [os.environ["VIDER_SIM"], *args]
    subprocess.run(command, check=True, timeout=30, stdout=subprocess.DEVNULL)


@pytest.fixture
def fault():
    """fault("FLR_STAT_FS", "EIO"): the next such command fails with that errno."""
    def set_fault(command, error):
        vider_sim("--fault", f"{command}={error}")
    yield set_fault
    vider_sim("--clear-faults")


@pytest.fixture
def driver():
    with flrdriver.Driver() as handle:
        yield handle


@pytest.fixture
def scratch():
    """A private directory, on a tmpfs where one is writable."""
    base = os.environ.get("FLR_VMTEST_SCRATCH") or None
    path = tempfile.mkdtemp(prefix="flrdriver-test.", dir=base)
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def captured(driver, scratch):
    """`scratch`, captured for the test's length; its file system's identifier
    is os.stat(scratch).st_dev."""
    driver.start_fs(scratch)
    yield scratch
    try:
        driver.stop_fs(scratch)
    except flrdriver.DriverError:
        pass  # a test may have stopped it itself


def drain(driver, wanted, limit=100_000):
    """Entries read until `wanted(entries)` holds, bounded in count and time
    (a change reaches the journal a little after it is made)."""
    import time

    entries = []
    deadline = time.monotonic() + 20
    while not wanted(entries):
        if time.monotonic() > deadline or len(entries) > limit:
            raise AssertionError(f"journal never held what was expected; read {entries!r}"[:4000])
        batch = list(driver.entries())
        entries.extend(batch)
        if not batch:
            time.sleep(0.02)
    return entries
