# SPDX-License-Identifier: LGPL-2.1-or-later
"""Python binding of libflrdriver: the file-system journal driver behind /dev/vider.

    import flrdriver

    with flrdriver.Driver() as driver:
        driver.start_fs("/srv/data")
        for entry in driver.entries():
            print(entry)

``Driver`` is the handle (one method per member of the library's FlrDriver),
``Entry`` a decoded journal entry, ``FID`` a file identifier, and
``DriverError`` the ``OSError`` a refused command raises.
"""

from ._types import (DetailStats, DriverError, FidLookup, FsSettings, FsStatus, LastError,
                     NoopResult)
from ._flrdriver import (CANNOT_CAPTURE, EXCLUSION_KIND, OPEN_FILE, OPEN_GONE, OPEN_OTHER,
                         TWRITE_MAX_LENGTH, FID, Driver, Entry, EntryKind)

__all__ = [
    "CANNOT_CAPTURE", "EXCLUSION_KIND", "OPEN_FILE", "OPEN_GONE", "OPEN_OTHER", "TWRITE_MAX_LENGTH",
    "DetailStats", "Driver", "DriverError", "Entry", "EntryKind", "FID", "FidLookup", "FsSettings",
    "FsStatus", "LastError", "NoopResult",
]
