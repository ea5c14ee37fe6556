# SPDX-License-Identifier: LGPL-2.1-or-later
"""Captures a fresh directory, makes a change in it, and prints the journal
entries that result.

    vider-sim python3 watch_directory.py
"""

import os
import tempfile
import time

import flrdriver

with flrdriver.Driver() as driver, tempfile.TemporaryDirectory() as directory:
    driver.start_fs(directory)
    with open(os.path.join(directory, "notes.txt"), "w") as notes:
        notes.write("first line\n")
    os.rename(os.path.join(directory, "notes.txt"), os.path.join(directory, "notes-final.txt"))

    # A change reaches the journal a moment after it is made: read until
    # the rename has come (for at most five seconds).
    renamed = False
    deadline = time.monotonic() + 5
    while not renamed and time.monotonic() < deadline:
        for entry in driver.entries():
            print(entry)
            renamed = renamed or entry.kind == flrdriver.EntryKind.RENAME
        time.sleep(0.05)
    driver.stop_fs(directory)
