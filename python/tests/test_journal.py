# SPDX-License-Identifier: LGPL-2.1-or-later
"""The journal from Python: the entries() iterator and next_entry(), decoded
entries, identifiers through the journal, and threads."""

import os
import sys
import threading
import time

import pytest

import flrdriver
from conftest import drain


def test_a_100000_byte_twrite_grows_the_iterators_buffer(driver, scratch):
    path = os.path.join(scratch, "big")
    open(path, "w").close()
    fid = driver.get_fid(path)
    payload = bytes((i * 7 + 3) % 256 for i in range(100_000))
    before = driver.inject_noop().sequence
    driver.inject_twrite(fid.fs_id, fid, payload, value=42)
    driver.inject_snap(fid.fs_id, "after", value=1)
    entries = drain(driver, lambda got: any(e.kind == flrdriver.EntryKind.SNAP and e.text == "after" for e in got))
    mine = [e for e in entries if e.sequence > before and e.fs_id == fid.fs_id]
    assert [e.kind for e in mine] == [flrdriver.EntryKind.TWRITE, flrdriver.EntryKind.SNAP]
    twrite = mine[0]
    assert (twrite.fid, twrite.value, twrite.data) == (fid, 42, payload)
    assert twrite.length == 64 + len(payload)
    assert "data=<100000 bytes>" in repr(twrite)
    # next_entry reads a large entry just as well, through a buffer of its own.
    driver.inject_twrite(fid.fs_id, fid, payload[:70_000])
    entry = driver.next_entry()
    while entry is not None and entry.kind != flrdriver.EntryKind.TWRITE:
        entry = driver.next_entry()
    assert entry is not None and entry.data == payload[:70_000]


def test_an_ended_iteration_stays_ended(driver):
    list(driver.entries())
    iterator = driver.entries()
    assert iter(iterator) is iterator
    first = driver.inject_noop().sequence
    assert next(iterator).sequence == first
    assert next(iterator, None) is None
    driver.inject_noop()
    # Entries that arrive later belong to a new iteration.
    assert next(iterator, None) is None
    assert [e.kind for e in driver.entries()] == [flrdriver.EntryKind.NOOP]


def test_an_iterator_keeps_its_driver_and_stops_when_it_is_closed(driver):
    iterator = flrdriver.Driver().entries()  # the only reference to that Driver
    driver.inject_noop()
    assert next(iterator).kind == flrdriver.EntryKind.NOOP
    driver.inject_noop()
    driver.close()
    with pytest.raises(ValueError, match="closed"):
        next(driver.entries())


def test_file_changes_carry_identifiers_that_lead_back_to_the_file(driver, captured):
    fs_id = os.stat(captured).st_dev
    directory_fid = driver.get_fid(captured)
    path = os.path.join(captured, "report.txt")
    with open(path, "w") as file:
        file.write("first draft")
    os.rename(path, os.path.join(captured, "final.txt"))
    os.mkdir(os.path.join(captured, "archive"))
    fid = driver.get_fid(os.path.join(captured, "final.txt"))

    def complete(entries):
        return any(e.kind == flrdriver.EntryKind.CREATE and e.name == "archive" for e in entries)
    mine = [e for e in drain(driver, complete) if e.fs_id == fs_id and e.parent == directory_fid]
    kinds = [e.kind for e in mine]
    create = mine[kinds.index(flrdriver.EntryKind.CREATE)]
    rename = mine[kinds.index(flrdriver.EntryKind.RENAME)]
    archive = mine[-1]
    assert (create.name, create.fid, create.is_dir) == ("report.txt", fid, False)
    assert (rename.name, rename.new_name, rename.new_parent, rename.fid) == \
        ("report.txt", "final.txt", directory_fid, fid)
    assert archive.is_dir and archive.fid == driver.get_fid(os.path.join(captured, "archive"))
    assert "name='report.txt'" in repr(create) and "kind=<EntryKind.CREATE: 8>" in repr(create)
    # The journal's identifier, through its bytes and its text, finds the file.
    again = flrdriver.FID.fromhex(flrdriver.FID(bytes(create.fid)).hex())
    fd = os.open(captured, os.O_RDONLY)
    try:
        found = driver.open_by_fid(fd, again)
    finally:
        os.close(fd)
    assert found.result == flrdriver.OPEN_FILE
    assert found.stat.st_ino == os.stat(os.path.join(captured, "final.txt")).st_ino


def test_two_threads_read_while_a_third_injects(driver):
    """Every injected entry is read exactly once by one of the two readers,
    and the readers run while the injector is still injecting: the driver
    calls let go of the GIL (the switch interval is made far longer than
    the whole test, so nothing else would let the readers in)."""
    list(driver.entries())
    count = 400
    injected = []
    read = [[], []]
    injecting = threading.Event()
    injector_done = threading.Event()
    read_while_injecting = []
    failures = []

    def inject():
        injecting.wait(10)
        for _ in range(count):
            injected.append(driver.inject_noop().sequence)
        injector_done.set()

    def reader(index, own_iterators):
        deadline = time.monotonic() + 30
        try:
            while time.monotonic() < deadline:
                if own_iterators:
                    batch = [e.sequence for e in driver.entries()]
                else:
                    entry = driver.next_entry()
                    batch = [] if entry is None else [entry.sequence]
                if batch and not injector_done.is_set():
                    read_while_injecting.append(index)
                read[index].extend(batch)
                if injector_done.is_set() and len(read[0]) + len(read[1]) >= count:
                    return
                if not batch:
                    time.sleep(0.001)
        except Exception as error:  # reported below, in the main thread
            failures.append(error)

    old_interval = sys.getswitchinterval()
    sys.setswitchinterval(100)
    try:
        threads = [threading.Thread(target=reader, args=(0, True)), threading.Thread(target=reader, args=(1, False)),
                   threading.Thread(target=inject)]
        for thread in threads:
            thread.start()
        injecting.set()
        for thread in threads:
            thread.join(60)
    finally:
        sys.setswitchinterval(old_interval)
    assert not failures and not any(thread.is_alive() for thread in threads)
    assert sorted(read[0] + read[1]) == sorted(injected) and len(injected) == count
    assert read_while_injecting


def test_one_iterator_shared_by_threads_gives_each_entry_once(driver):
    list(driver.entries())
    sequences = {driver.inject_noop().sequence for _ in range(300)}
    iterator = driver.entries()
    got = [[], [], []]

    def consume(index):
        for entry in iterator:
            got[index].append(entry.sequence)

    threads = [threading.Thread(target=consume, args=(i,)) for i in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    every = got[0] + got[1] + got[2]
    assert sorted(every) == sorted(sequences)


@pytest.mark.parametrize("read", ["next(driver.entries())", "driver.next_entry()"])
def test_a_buffer_that_cannot_grow_is_memory_error(read):
    """With the address space capped just above what the process uses, the
    buffer cannot double to hold a 1 MiB entry: MemoryError, and the entry
    stays pending for a later read."""
    import subprocess
    program = f"""
import resource
import flrdriver
driver = flrdriver.Driver()
fid = driver.get_fid("/")
list(driver.entries())
driver.inject_twrite(fid.fs_id, fid, bytes(flrdriver.TWRITE_MAX_LENGTH))
size = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + (1 << 20), resource.RLIM_INFINITY))
try:
    {read}
    print("no MemoryError")
except MemoryError:
    resource.setrlimit(resource.RLIMIT_AS, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
    print("MemoryError", len({read}.data))
"""
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, timeout=60)
    assert done.stdout.split() == ["MemoryError", str(flrdriver.TWRITE_MAX_LENGTH)], done.stderr


def test_the_readmes_example_prints_the_change():
    import subprocess
    example = os.path.join(os.path.dirname(__file__), "..", "examples", "watch_directory.py")
    env = dict(os.environ, TMPDIR=os.environ.get("FLR_VMTEST_SCRATCH") or os.environ.get("TMPDIR", "/tmp"))
    done = subprocess.run([sys.executable, example], capture_output=True, text=True, timeout=60, env=env)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("Entry(sequence=") and "kind=<EntryKind.CAPTURE_START: 1>" in lines[0]
    assert any("kind=<EntryKind.RENAME: 11>" in line and "new_name='notes-final.txt'" in line for line in lines)
