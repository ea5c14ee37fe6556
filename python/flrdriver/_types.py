# SPDX-License-Identifier: LGPL-2.1-or-later
"""The pure-Python half of flrdriver: the exception and the small result types.

Kept apart from the extension so that the extension can build its results
from them while it is being initialised, without importing the package.
"""

import errno as _errno
import os as _os
from typing import NamedTuple, Optional


class DriverError(OSError):
    """A command the driver (or the device) refused.

    An ``OSError`` whose ``errno`` is the refusal's, so the usual ``except``
    clauses work: a refusal with ``ENOENT`` is raised as an instance of both
    ``DriverError`` and ``FileNotFoundError``, one with ``EACCES`` as
    ``PermissionError``, and so on, as ``OSError`` itself chooses.

    Attributes beyond ``OSError``'s:

    ``message``
        The library's message, e.g. ``"FLR_STAT_FS ioctl() failed: No such
        file or directory"``.
    ``function``
        The library's function that failed, e.g. ``"FlrDriver::statFS"``.
    ``method``
        The Python method that was called, e.g. ``"stat_fs"``.
    ``command``
        The driver command's name, e.g. ``"FLR_STAT_FS"``; ``None`` when no
        command was involved (opening the device).

    ``errno`` is ``None`` when the failure has none; it is
    ``CANNOT_CAPTURE`` (201, not a system errno) when the driver cannot enter
    a file system's I/O path.
    """

    message: str
    function: str
    method: str
    command: Optional[str]

    def __str__(self) -> str:
        where = f"{self.method}()" if self.command is None else f"{self.method}() [{self.command}]"
        text = f"{where}: {self.message}"
        if self.filename is not None:
            text += f": {self.filename!r}"
        if self.errno is not None:
            text = f"[Errno {self.errno}] {text}"
        return text

    def __reduce__(self):
        return (_make_error, (self.errno, self.strerror, self.message, self.function, self.method,
                              self.command, self.filename))


def _builtin_subclasses():
    """errno -> the builtin OSError subclass OSError(errno, ...) becomes."""
    found = {}
    for number in _errno.errorcode:
        chosen = type(OSError(number, ""))
        if chosen is not OSError:
            found.setdefault(chosen, []).append(number)
    subclasses = {}
    for builtin, numbers in found.items():
        combined = type(builtin.__name__, (DriverError, builtin), {
            "__module__": __name__.rpartition(".")[0] or __name__,
            "__qualname__": f"DriverError.{builtin.__name__}",
            "__doc__": f"DriverError raised for {', '.join(_errno.errorcode[n] for n in numbers)}: "
                       f"an instance of both DriverError and {builtin.__name__}.",
        })
        for number in numbers:
            subclasses[number] = combined
    return subclasses


_SUBCLASS_FOR_ERRNO = _builtin_subclasses()


def _make_error(errno, strerror, message, function, method, command, filename=None):
    """The DriverError (or its subclass for ``errno``) for one failure."""
    cls = _SUBCLASS_FOR_ERRNO.get(errno, DriverError) if errno is not None else DriverError
    if errno is None:
        error = cls(message)
        error.errno = None
        error.strerror = message
    elif filename is None:
        error = cls(errno, strerror)
    else:
        error = cls(errno, strerror, filename)
    error.message = message
    error.function = function
    error.method = method
    error.command = command
    return error


class FsStatus(NamedTuple):
    """What ``Driver.stat_fs`` reports. Note: a tuple is always true; test
    ``.captured``, not the result itself."""

    captured: bool
    """True while the driver captures the file system."""
    fs_id: Optional[int]
    """The file system: the identifier asked about, or for a path its
    ``st_dev`` as ``stat()`` gave it after the driver answered (``None`` if
    the path was gone by then)."""


class FsSettings(NamedTuple):
    """What ``Driver.flush_dc_attribs`` reports."""

    atime: bool
    """Access-time recording is on."""
    exclusions: int
    """Exclusions added to the file system."""
    raw: int
    """The driver's 64-bit answer as it came."""


class LastError(NamedTuple):
    """What ``Driver.get_last_error`` reports."""

    code: int
    """errno of the last command the driver refused."""
    text: str
    """The driver's text for it, ``"COMMAND NAME: reason"``."""
    refused: bool
    """Whether any command has been refused."""


class NoopResult(NamedTuple):
    """What ``Driver.inject_noop`` reports."""

    sequence: int
    """Sequence number of the injected entry."""
    pending: int
    """Entries pending after it was queued."""


class DetailStats(NamedTuple):
    """What ``Driver.stop_detail_stat`` reports."""

    data_bytes: int
    """Bytes of TWRITE data injected for the file since counting started."""
    writes: int
    """TWRITE injections for the file since counting started."""


class FidLookup(NamedTuple):
    """What ``Driver.open_by_fid`` reports."""

    result: int
    """``OPEN_FILE`` (0): a regular file or a directory; ``OPEN_OTHER``
    (-2): any other type; ``OPEN_GONE`` (-1): the file is gone."""
    stat: Optional[_os.stat_result]
    """The file's attributes, when asked for and the file is not gone:
    ``st_ino``, ``st_mode``, ``st_uid``, ``st_gid``, ``st_size``,
    ``st_rdev``, ``st_nlink`` and the three times (whole seconds) are the
    driver's; ``st_dev``, ``st_blksize`` and ``st_blocks`` are those of the
    descriptor."""
