# SPDX-License-Identifier: LGPL-2.1-or-later
"""Every method of flrdriver.Driver: what it returns, and how each refusal
reaches Python (errno, the OSError subclass, the library's message, the
method and the command)."""

import errno
import os
import subprocess
import sys

import pytest

import flrdriver
from conftest import drain


def entries_of(driver, kind, fs_id, count=1):
    """The first `count` entries of `kind` on `fs_id`, read from the journal."""
    def found(entries):
        return len([e for e in entries if e.kind == kind and e.fs_id == fs_id]) >= count
    return [e for e in drain(driver, found) if e.kind == kind and e.fs_id == fs_id][:count]


def test_capture_start_stat_stop_by_path_and_identifier(driver, scratch):
    fs_id = os.stat(scratch).st_dev
    driver.start_fs(scratch, options=0)
    status = driver.stat_fs(scratch)
    assert status == flrdriver.FsStatus(captured=True, fs_id=fs_id)
    assert driver.stat_fs(fs_id).captured
    driver.stop_fs(fs_id=fs_id)
    assert driver.stat_fs(fs_id=fs_id) == (False, fs_id)
    assert not driver.stat_fs(path=scratch).captured
    driver.start_fs(path=scratch)
    driver.stop_fs(scratch)
    starts = entries_of(driver, flrdriver.EntryKind.CAPTURE_START, fs_id, 2)
    assert [e.text for e in starts] == [scratch, scratch]


def test_paths_are_str_bytes_or_pathlike(driver, scratch):
    import pathlib
    for path in (scratch, os.fsencode(scratch), pathlib.Path(scratch)):
        driver.start_fs(path)
        assert driver.stat_fs(path).captured
        driver.stop_fs(path)


def test_settings_atime_and_exclusions(driver, captured):
    excluded = os.path.join(captured, "excluded")
    os.mkdir(excluded)
    before = driver.flush_dc_attribs(captured)
    driver.dc_enable_atime(captured, enable=True)
    driver.add_exclusion(excluded)
    after = driver.flush_dc_attribs(path=captured)
    assert after.atime and after.exclusions == before.exclusions + 1
    assert after.raw == (after.exclusions << 32) | 1
    driver.dc_enable_atime(captured, False)
    assert not driver.flush_dc_attribs(captured).atime


def test_injections_come_back_as_entries(driver, scratch):
    fs_id = os.stat(scratch).st_dev
    target = os.path.join(scratch, "file")
    open(target, "w").close()
    fid = driver.get_fid(target)
    noop = driver.inject_noop()
    assert noop.pending >= 1
    snap = driver.inject_snap(fs_id, "before upgrade", value=-5)
    assert snap > noop.sequence
    driver.inject_stub(fs_id=fs_id, fid=fid, text=b"archived")
    driver.inject_unstub(fs_id, fid)
    driver.inject_twrite(fs_id, fid, bytearray(b"\x00\x01\x02"), value=9)
    kinds = [flrdriver.EntryKind.SNAP, flrdriver.EntryKind.STUB, flrdriver.EntryKind.UNSTUB,
             flrdriver.EntryKind.TWRITE]
    entries = drain(driver, lambda got: any(e.kind == flrdriver.EntryKind.TWRITE and e.fid == fid for e in got))
    mine = {e.kind: e for e in entries if e.kind in kinds and e.fs_id == fs_id and e.sequence >= snap}
    assert (mine[kinds[0]].text, mine[kinds[0]].value, mine[kinds[0]].sequence) == ("before upgrade", -5, snap)
    assert (mine[kinds[1]].fid, mine[kinds[1]].text) == (fid, "archived")
    assert mine[kinds[2]].fid == fid and mine[kinds[2]].text is None
    assert (mine[kinds[3]].data, mine[kinds[3]].value) == (b"\x00\x01\x02", 9)
    assert [e.sequence for e in entries if e.kind == flrdriver.EntryKind.NOOP][-1] == noop.sequence


def test_reset_seq_num_numbers_the_next_entry_one(driver):
    driver.inject_noop()
    driver.reset_seq_num()
    assert driver.inject_noop().sequence == 1
    assert driver.inject_noop().sequence == 2


def test_next_entry_returns_one_entry_then_none(driver):
    list(driver.entries())
    injected = driver.inject_noop().sequence
    entry = driver.next_entry()
    while entry is not None and entry.sequence != injected:
        entry = driver.next_entry()
    assert entry is not None and entry.kind == flrdriver.EntryKind.NOOP
    # Only this test's daemon: nothing else is pending.
    assert driver.next_entry() is None


def test_get_last_error_reports_the_last_refusal(driver, scratch):
    with pytest.raises(FileNotFoundError):
        driver.stat_fs(os.path.join(scratch, "missing"))
    last = driver.get_last_error()
    assert last.refused and last.code == errno.ENOENT
    assert last.text.startswith("FLR_STAT_FS: ")


def test_identifiers_of_links_and_files(driver, scratch):
    target = os.path.join(scratch, "target")
    link = os.path.join(scratch, "link")
    open(target, "w").close()
    os.symlink("target", link)
    assert driver.get_fid(link) == driver.get_fid(target)
    link_fid = driver.get_fid(link, follow_symlinks=False)
    assert link_fid != driver.get_fid(target)
    fs_id = os.stat(scratch).st_dev
    assert driver.read_link(fs_id, link_fid) == "target"
    # A file that is no link is an answer, not a failure.
    assert driver.read_link(fs_id, driver.get_fid(target)) == ""


def test_open_by_fid_describes_the_file(driver, scratch):
    path = os.path.join(scratch, "described")
    with open(path, "wb") as file:
        file.write(b"12345")
    fid = driver.get_fid(path)
    with open(path, "rb") as file:
        found = driver.open_by_fid(file, fid)  # an object with fileno()
        bare = driver.open_by_fid(file.fileno(), fid, stat=False)
    assert found.result == flrdriver.OPEN_FILE and bare == (flrdriver.OPEN_FILE, None)
    expected = os.stat(path)
    assert isinstance(found.stat, os.stat_result)
    assert (found.stat.st_ino, found.stat.st_size, found.stat.st_mode, found.stat.st_nlink) == \
        (expected.st_ino, 5, expected.st_mode, 1)
    assert found.stat.st_mtime == int(expected.st_mtime)
    link = os.path.join(scratch, "link")
    os.symlink("described", link)
    fd = os.open(scratch, os.O_RDONLY)
    try:
        assert driver.open_by_fid(fd, driver.get_fid(link, False)).result == flrdriver.OPEN_OTHER
        os.unlink(path)
        assert driver.open_by_fid(fd, fid) == (flrdriver.OPEN_GONE, None)
    finally:
        os.close(fd)


def test_detail_statistics_count_twrites(driver, scratch):
    path = os.path.join(scratch, "counted")
    open(path, "w").close()
    fid = driver.get_fid(path)
    fs_id = fid.fs_id
    driver.start_detail_stat(fs_id, fid)
    driver.inject_twrite(fs_id, fid, b"a" * 10)
    driver.inject_twrite(fs_id, fid, memoryview(b"b" * 20))
    assert driver.stop_detail_stat(fs_id=fs_id, fid=fid) == flrdriver.DetailStats(data_bytes=30, writes=2)


def test_close_with_and_collection(scratch):
    driver = flrdriver.Driver()
    assert repr(driver) == "<flrdriver.Driver open>"
    driver.close()
    driver.close()
    assert driver.closed and repr(driver) == "<flrdriver.Driver closed>"
    with pytest.raises(ValueError, match="closed"):
        driver.inject_noop()
    with flrdriver.Driver() as inside:
        inside.inject_noop()
    assert inside.closed
    # Collection closes the device: many handles opened and dropped leave
    # no descriptor behind.
    before = len(os.listdir("/proc/self/fd"))
    for _ in range(50):
        flrdriver.Driver().inject_noop()
    assert len(os.listdir("/proc/self/fd")) <= before


# Refusals the driver makes of its own accord: errno, the OSError subclass,
# the filename for path methods.
def _start_twice(driver, path):
    driver.start_fs(path)
    driver.start_fs(path)


NATURAL_REFUSALS = [
    # (method, call, command, errno, builtin class, filename given)
    ("stat_fs", lambda d, p: d.stat_fs(p + "/missing"), "FLR_STAT_FS", errno.ENOENT, FileNotFoundError, True),
    ("get_fid", lambda d, p: d.get_fid(p + "/missing"), "FLR_GET_FID", errno.ENOENT, FileNotFoundError, True),
    ("start_fs", _start_twice, "FLR_START_FS", errno.EALREADY, BlockingIOError, True),
    ("stop_fs", lambda d, p: d.stop_fs(p), "FLR_STOP_FS_EXT", errno.EINVAL, None, True),
    ("stop_detail_stat", lambda d, p: d.stop_detail_stat(os.stat(p).st_dev, d.get_fid(p)),
     "FLR_STOP_DETAIL_STAT", errno.EINVAL, None, False),
    ("inject_twrite", lambda d, p: d.inject_twrite(os.stat(p).st_dev, d.get_fid(p),
                                                   bytes(flrdriver.TWRITE_MAX_LENGTH + 1)),
     "FLR_INJECT_TWRITE", errno.EINVAL, None, False),
]


@pytest.mark.parametrize("method,call,command,number,builtin,with_filename", NATURAL_REFUSALS,
                         ids=[case[0] for case in NATURAL_REFUSALS])
def test_natural_refusals(driver, scratch, method, call, command, number, builtin, with_filename):
    with pytest.raises(flrdriver.DriverError) as caught:
        try:
            call(driver, scratch)
        finally:
            try:
                driver.stop_fs(scratch)
            except OSError:
                pass
    error = caught.value
    assert error.errno == number and error.strerror == os.strerror(number)
    assert isinstance(error, builtin or OSError)
    if builtin is None:
        assert type(error) is flrdriver.DriverError
    assert (error.method, error.command) == (method, command)
    assert error.message == f"{command} ioctl() failed: {os.strerror(number)}"
    assert error.function.startswith("FlrDriver::")
    assert (error.filename is not None) == with_filename
    assert command in str(error) and method in str(error)


def _fid(driver, scratch):
    return driver.get_fid(scratch)


def _open_by_fid(driver, scratch):
    fd = os.open(scratch, os.O_RDONLY)
    try:
        return driver.open_by_fid(fd, _fid(driver, scratch))
    finally:
        os.close(fd)


# Every method refused by a fault set on the daemon, each with an errno of a
# different OSError subclass (and some with none).
FAULTS = [
    ("start_fs", lambda d, p: d.start_fs(p), "FLR_START_FS", "EACCES", PermissionError),
    ("stop_fs", lambda d, p: d.stop_fs(p), "FLR_STOP_FS_EXT", "EPERM", PermissionError),
    ("stop_fs", lambda d, p: d.stop_fs(os.stat(p).st_dev), "FLR_STOP_FS_EXT", "ENOENT", FileNotFoundError),
    ("stat_fs", lambda d, p: d.stat_fs(p), "FLR_STAT_FS", "EIO", None),
    ("stat_fs", lambda d, p: d.stat_fs(os.stat(p).st_dev), "FLR_STAT_FS", "ETIMEDOUT", TimeoutError),
    ("dc_enable_atime", lambda d, p: d.dc_enable_atime(p, True), "FLR_DC_ENABLE_ATIME", "ENOTDIR",
     NotADirectoryError),
    ("flush_dc_attribs", lambda d, p: d.flush_dc_attribs(p), "FLR_FLUSH_DC_ATTRS", "EISDIR", IsADirectoryError),
    ("add_exclusion", lambda d, p: d.add_exclusion(p), "FLR_ADD_EXCLUSION", "EEXIST", FileExistsError),
    ("reset_seq_num", lambda d, p: d.reset_seq_num(), "FLR_RESET_SEQNUM", "EINTR", InterruptedError),
    ("next_entry", lambda d, p: d.next_entry(), "FLR_GET_NEXT_JOURNAL_ENTRY", "EIO", None),
    ("entries", lambda d, p: list(d.entries()), "FLR_GET_NEXT_JOURNAL_ENTRY", "ENOMEM", None),
    ("get_last_error", lambda d, p: d.get_last_error(), "FLR_GET_LAST_ERROR", "ESRCH", ProcessLookupError),
    ("inject_noop", lambda d, p: d.inject_noop(), "FLR_INJECT_NOOP", "EAGAIN", BlockingIOError),
    ("inject_snap", lambda d, p: d.inject_snap(1, "x"), "FLR_INJECT_SNAP", "ENOSPC", None),
    ("inject_stub", lambda d, p: d.inject_stub(1, _fid(d, p), "x"), "FLR_INJECT_STUB", "ECHILD",
     ChildProcessError),
    ("inject_unstub", lambda d, p: d.inject_unstub(1, _fid(d, p)), "FLR_INJECT_UNSTUB", "EPIPE", BrokenPipeError),
    ("inject_twrite", lambda d, p: d.inject_twrite(1, _fid(d, p), b"x"), "FLR_INJECT_TWRITE", "ECONNREFUSED",
     ConnectionRefusedError),
    ("get_fid", lambda d, p: d.get_fid(p), "FLR_GET_FID", "ECONNRESET", ConnectionResetError),
    ("open_by_fid", _open_by_fid, "FLR_OPEN_BY_FID", "EACCES", PermissionError),
    ("read_link", lambda d, p: d.read_link(1, _fid(d, p)), "FLR_READLINK", "EPERM", PermissionError),
    ("start_detail_stat", lambda d, p: d.start_detail_stat(1, _fid(d, p)), "FLR_START_DETAIL_STAT", "EBUSY", None),
    ("stop_detail_stat", lambda d, p: d.stop_detail_stat(1, _fid(d, p)), "FLR_STOP_DETAIL_STAT",
     "ECONNABORTED", ConnectionAbortedError),
]


@pytest.mark.parametrize("method,call,command,name,builtin", FAULTS,
                         ids=[f"{case[0]}-{case[3]}" for case in FAULTS])
def test_every_method_raises_the_refusal(driver, scratch, fault, method, call, command, name, builtin):
    # Identifiers are taken before the fault is set, so that only the
    # method under test meets it.
    _fid(driver, scratch)
    fault(command, name)
    number = getattr(errno, name)
    with pytest.raises(flrdriver.DriverError) as caught:
        call(driver, scratch)
    error = caught.value
    assert error.errno == number
    if builtin is None:
        assert type(error) is flrdriver.DriverError
    else:
        assert isinstance(error, builtin)
        # The same class OSError itself picks for the errno.
        assert type(OSError(number, "")) is builtin
    assert (error.method, error.command) == (method, command)
    assert error.message == f"{command} ioctl() failed: {os.strerror(number)}"
    # The handle stays usable after a refusal.
    driver.inject_noop()


def test_answers_that_are_not_failures(driver, scratch, fault):
    fault("FLR_GET_NEXT_JOURNAL_ENTRY", "EAGAIN")
    assert driver.next_entry() is None
    fid = driver.get_fid(scratch)
    fault("FLR_READLINK", "ENOENT")
    assert driver.read_link(fid.fs_id, fid) == ""
    fault("FLR_OPEN_BY_FID", "ESTALE")
    fd = os.open(scratch, os.O_RDONLY)
    try:
        assert driver.open_by_fid(fd, fid) == (flrdriver.OPEN_GONE, None)
    finally:
        os.close(fd)


def test_opening_without_a_device_is_file_not_found():
    # The interposer answers ENOENT when no daemon listens on the socket,
    # as the system does without a driver.
    program = ("import flrdriver\n"
               "try:\n"
               "    flrdriver.Driver()\n"
               "except FileNotFoundError as e:\n"
               "    print(e.errno, e.method, e.command, e.filename, isinstance(e, flrdriver.DriverError))\n")
    env = dict(os.environ, VIDER_SOCKET="/nonexistent/flrdriver-test.sock")
    done = subprocess.run([sys.executable, "-c", program], env=env, capture_output=True, text=True, timeout=60)
    assert done.stdout.split() == [str(errno.ENOENT), "__init__", "None", "/dev/vider", "True"], done.stderr


@pytest.mark.skipif(os.geteuid() != 0, reason="needs root to become another user")
def test_another_user_is_refused_with_permission_error():
    # The daemon serves the user who started it; another user's open is
    # EACCES. A forked child drops to nobody with the module already loaded,
    # so it needs no access to the build tree.
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        answer = "no exception"
        try:
            os.setgid(65534)
            os.setuid(65534)
            flrdriver.Driver()
        except PermissionError as error:
            answer = f"{error.errno} {error.method} {isinstance(error, flrdriver.DriverError)}"
        except BaseException as error:
            answer = repr(error)
        finally:
            os.write(write_end, answer.encode())
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as answer:
        said = answer.read().decode()
    os.waitpid(pid, 0)
    assert said == f"{errno.EACCES} __init__ True"


def test_arguments_are_checked_before_anything_is_sent(driver, scratch):
    with pytest.raises(ValueError, match="null byte"):
        driver.stat_fs(scratch + "\0/etc")
    with pytest.raises(ValueError, match="null byte"):
        driver.inject_snap(1, b"a\0b")
    with pytest.raises(TypeError):
        driver.stat_fs(3.5)
    with pytest.raises(TypeError):
        driver.stop_fs(-1)
    with pytest.raises(TypeError):
        driver.inject_stub(1, b"\0" * 24, "not a FID")
    with pytest.raises(TypeError):
        driver.inject_twrite(1, flrdriver.FID(bytes(24)), "text is no bytes")
    with pytest.raises(TypeError):
        driver.open_by_fid("not a descriptor", flrdriver.FID(bytes(24)))


def test_non_utf8_names_round_trip(driver, scratch):
    name = os.fsdecode(b"caf\xe9")  # not UTF-8: a surrogate escape
    path = os.path.join(scratch, name)
    open(path, "w").close()
    assert driver.get_fid(path) == driver.get_fid(os.fsencode(path))
