# SPDX-License-Identifier: LGPL-2.1-or-later
"""FID as a value, the exception classes, and the type stubs beside the
package."""

import ast
import errno
import os
import pickle

import pytest

import flrdriver

RAW = bytes(range(24))


def test_fid_bytes_hex_and_back():
    fid = flrdriver.FID(RAW)
    assert bytes(fid) == RAW
    assert fid.hex() == RAW.hex()
    assert flrdriver.FID.fromhex(fid.hex()) == fid
    assert flrdriver.FID.fromhex(fid.hex().upper()) == fid
    assert flrdriver.FID(bytearray(RAW)) == flrdriver.FID(memoryview(RAW)) == fid
    assert fid.fs_id == int.from_bytes(RAW[:8], "little" if os.sys.byteorder == "little" else "big")
    assert repr(fid) == f"FID.fromhex('{RAW.hex()}')"
    assert eval(repr(fid), {"FID": flrdriver.FID}) == fid
    assert pickle.loads(pickle.dumps(fid)) == fid


def test_fid_is_hashable_and_immutable():
    a, b, c = flrdriver.FID(RAW), flrdriver.FID(bytes(RAW)), flrdriver.FID(bytes(24))
    assert a == b and hash(a) == hash(b) and a != c
    assert len({a, b, c}) == 2 and {a: 1}[b] == 1
    assert a != RAW and not (a == RAW)
    with pytest.raises(AttributeError):
        a.fs_id = 3
    with pytest.raises(AttributeError):
        a.anything = 3


@pytest.mark.parametrize("argument,error", [
    (b"short", ValueError), (bytes(25), ValueError), ("text", TypeError), (24, TypeError),
])
def test_fid_refuses_what_is_not_24_bytes(argument, error):
    with pytest.raises(error):
        flrdriver.FID(argument)


@pytest.mark.parametrize("text", ["", "00" * 23, "00" * 25, "zz" * 24, "0x" + "00" * 23])
def test_fid_fromhex_refuses_what_is_not_48_digits(text):
    with pytest.raises(ValueError):
        flrdriver.FID.fromhex(text)


def test_errors_pickle_and_compare_like_oserror():
    from flrdriver._types import _make_error
    error = _make_error(errno.ENOENT, "No such file or directory", "FLR_STAT_FS ioctl() failed: No such file or "
                        "directory", "FlrDriver::statFS", "stat_fs", "FLR_STAT_FS", "/missing")
    assert isinstance(error, FileNotFoundError) and isinstance(error, flrdriver.DriverError)
    again = pickle.loads(pickle.dumps(error))
    assert type(again) is type(error)
    assert (again.errno, again.filename, again.method, again.command) == \
        (errno.ENOENT, "/missing", "stat_fs", "FLR_STAT_FS")
    assert str(error) == ("[Errno 2] stat_fs() [FLR_STAT_FS]: FLR_STAT_FS ioctl() failed: No such file or directory: "
                          "'/missing'")


def entry_bytes(kind, text=b"", data=b"", sequence=7, fs_id=28, fid=RAW, value=5, length=None):
    """One journal entry laid out as the protocol header says (host order)."""
    import struct
    whole = 64 + len(text) + len(data) if length is None else length
    return struct.pack("=QIIQ24sQII", sequence, kind, whole, fs_id, fid, value, len(text), len(data)) + text + data


def change_bytes(parent, new_parent, name_length, flags):
    import struct
    return struct.pack("=24s24sII", parent, new_parent, name_length, flags)


def test_entry_decode_what_the_journal_gives():
    snap = flrdriver.Entry.decode(entry_bytes(4, text=b"nightly", value=(1 << 64) - 3, fid=bytes(24)))
    assert (snap.kind, snap.sequence, snap.fs_id, snap.text, snap.value, snap.fid) == \
        (flrdriver.EntryKind.SNAP, 7, 28, "nightly", -3, None)
    parent, other = bytes(range(1, 25)), bytes(range(2, 26))
    rename = flrdriver.Entry.decode(entry_bytes(11, text=b"old\xffnew", data=change_bytes(parent, other, 4, 1)))
    assert (rename.name, rename.new_name, rename.parent, rename.new_parent, rename.is_dir, rename.fid) == \
        (os.fsdecode(b"old\xff"), "new", flrdriver.FID(parent), flrdriver.FID(other), True, flrdriver.FID(RAW))
    assert rename.problem is None and rename.raw is None and rename.text is None
    twrite = flrdriver.Entry.decode(bytearray(entry_bytes(7, data=b"\x00\x01", value=(1 << 64) - 1)))
    assert (twrite.data, twrite.value) == (b"\x00\x01", (1 << 64) - 1)


@pytest.mark.parametrize("data,kind,problem", [
    (entry_bytes(99), 99, "unknown entry kind 99"),
    (entry_bytes(4, text=b"abc", length=64 + 10), flrdriver.EntryKind.SNAP, "past the buffer"),
    (entry_bytes(3, text=b"x"), flrdriver.EntryKind.NOOP, "text of 1 bytes on a noop entry"),
    (entry_bytes(8, text=b"name", data=b"short"), flrdriver.EntryKind.CREATE, "change record of 5 bytes"),
    (b"\x01" * 10, 0, "shorter than an entry header"),
])
def test_entries_that_disagree_with_the_protocol_keep_their_bytes(data, kind, problem):
    entry = flrdriver.Entry.decode(data)
    assert entry.kind == kind and problem in entry.problem
    # The bytes the entry covers: its length, within the buffer, at least its header.
    covered = data if len(data) < 64 else data[:max(64, min(len(data), entry.length))]
    assert entry.raw == covered
    assert f"problem={entry.problem!r}" in repr(entry)
    assert entry.name is None and entry.data == b""


def test_entry_kinds_are_the_protocols():
    assert flrdriver.EntryKind.CREATE == 8 and flrdriver.EntryKind(14) is flrdriver.EntryKind.OVERFLOW
    assert issubclass(flrdriver.EntryKind, int)


def test_stubs_describe_what_the_module_has():
    stub_path = os.path.join(os.path.dirname(flrdriver.__file__), "__init__.pyi")
    tree = ast.parse(open(stub_path).read())
    top = {}
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            top[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            top[node.target.id] = node
    public = {name for name in top if not name.startswith("_")}
    assert public == set(flrdriver.__all__)

    def members(node):
        return {item.name for item in node.body if isinstance(item, (ast.FunctionDef, ast.ClassDef))} | \
            {item.target.id for item in node.body if isinstance(item, ast.AnnAssign)}

    for name in ("Driver", "FID", "Entry"):
        runtime = {m for m in dir(getattr(flrdriver, name)) if not m.startswith("_")}
        assert {m for m in members(top[name]) if not m.startswith("_")} == runtime, name
    kinds = {item.targets[0].id: item.value.value for item in top["EntryKind"].body if isinstance(item, ast.Assign)}
    assert kinds == {kind.name: kind.value for kind in flrdriver.EntryKind}


def test_everything_has_a_docstring():
    """Beyond the signatures pybind11 writes itself: a sentence of our own."""
    import re

    def own_text(member, doc):
        lines = [line for line in (doc or "").splitlines()
                 if line.strip() and line.strip() != "Overloaded function."
                 and not re.match(rf"^(\d+\. )?{re.escape(member)}\(", line.strip())]
        return " ".join(lines)

    for name in flrdriver.__all__:
        value = getattr(flrdriver, name)
        if not isinstance(value, type):
            continue
        assert own_text(name, value.__doc__), name
        for member, attribute in vars(value).items():
            if member.startswith("_") or not (callable(attribute) or isinstance(attribute, property)):
                continue
            assert own_text(member, attribute.__doc__), f"{name}.{member}"
