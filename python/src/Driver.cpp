// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Driver.h"

#include <sys/stat.h>

#include <climits>
#include <string>
#include <utility>

#include <vider_protocol.h>

#include "Conversions.h"
#include "Fid.h"
#include "Journal.h"

namespace py = pybind11;

namespace flrpy {
namespace {

// The result types of flrdriver._types, looked up once at import.
struct ResultTypes {
    // Filled by loadResultTypes before any method is bound. The first six are the NamedTuple
    // results of flrdriver._types. statResult holds os.stat_result, which open_by_fid returns
    // inside a FidLookup.
    py::object fsStatus, fsSettings, lastError, noopResult, detailStats, fidLookup, statResult;
};

// The struct is allocated once and never deleted, so no py::object destructor runs during static
// destruction at process exit. Each method reaches the same references through this function.
ResultTypes& results()
{
    static ResultTypes* types = new ResultTypes; // lives as long as the interpreter
    return *types;
}

// Runs at the start of bindDriver, before any method can call makeResult. A failed import or a
// missing attribute raises here and aborts the binding. Calling it again would only replace the
// stored references.
void loadResultTypes()
{
    py::object types = py::module_::import("flrdriver._types");
    ResultTypes& found = results();
    found.fsStatus = types.attr("FsStatus");
    found.fsSettings = types.attr("FsSettings");
    found.lastError = types.attr("LastError");
    found.noopResult = types.attr("NoopResult");
    found.detailStats = types.attr("DetailStats");
    found.fidLookup = types.attr("FidLookup");
    found.statResult = py::module_::import("os").attr("stat_result");
}

// An instance of one of the NamedTuple result types, made as the type's own
// _make() does (tuple.__new__ on the type) rather than through its __new__,
// which is Python code: a few hundred ns less per call.
template <typename... Values>
py::object makeResult(const py::object& type, Values&&... values)
{
    // tuple.__new__(type, iterable) takes a single argument, so the values are wrapped twice. For
    // example, makeResult(noopResult, 5, 2) passes ((5, 2),) and yields NoopResult(5, 2). The
    // values must come in the type's field order.
    const py::tuple arguments = py::make_tuple(py::make_tuple(std::forward<Values>(values)...));
    // tp_new returns a new reference, or null with a Python error set. The reference is stolen
    // below, so nothing is leaked or counted twice.
    PyObject* made = PyTuple_Type.tp_new(reinterpret_cast<PyTypeObject*>(type.ptr()), arguments.ptr(), nullptr);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(made);
}

// A bytes-like argument held for the duration of a call; released with the
// GIL held (the owner's destructor runs after the call has taken it back).
class HeldBuffer {
public:
    // PyBUF_SIMPLE asks for one contiguous run of bytes. An object that exports no buffer, such as
    // a str, or a non-contiguous one, makes the request fail, and the set Python error is raised
    // here.
    explicit HeldBuffer(py::handle source)
    {
        if (PyObject_GetBuffer(source.ptr(), &view_, PyBUF_SIMPLE) != 0) {
            throw py::error_already_set();
        }
    }
    // Copying is deleted because a copy would release the same view twice.
    ~HeldBuffer() { PyBuffer_Release(&view_); }
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;

    const void* data() const { return view_.buf; }
    Py_ssize_t size() const { return view_.len; }

private:
    Py_buffer view_{};
};

py::object statResult(const struct stat& st)
{
    // os.stat_result(sequence, dict) fills its indexed fields from the tuple and its named-only
    // fields, such as st_blksize and the float and nanosecond times, from this dict.
    py::dict extra;
    extra["st_atime"] = static_cast<double>(st.st_atim.tv_sec);
    extra["st_mtime"] = static_cast<double>(st.st_mtim.tv_sec);
    extra["st_ctime"] = static_cast<double>(st.st_ctim.tv_sec);
    const long long billion = 1000000000LL;
    extra["st_atime_ns"] = py::int_(static_cast<long long>(st.st_atim.tv_sec) * billion);
    extra["st_mtime_ns"] = py::int_(static_cast<long long>(st.st_mtim.tv_sec) * billion);
    extra["st_ctime_ns"] = py::int_(static_cast<long long>(st.st_ctim.tv_sec) * billion);
    extra["st_blksize"] = static_cast<long long>(st.st_blksize);
    extra["st_blocks"] = static_cast<long long>(st.st_blocks);
    extra["st_rdev"] = static_cast<unsigned long long>(st.st_rdev);
    // Ten fields, in the order of os.stat_result's indices: mode, ino, dev, nlink, uid, gid, size,
    // then the three integer times.
    const py::tuple fields = py::make_tuple(
        static_cast<unsigned int>(st.st_mode), static_cast<unsigned long long>(st.st_ino),
        static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_nlink),
        static_cast<unsigned int>(st.st_uid), static_cast<unsigned int>(st.st_gid),
        static_cast<long long>(st.st_size), static_cast<long long>(st.st_atim.tv_sec),
        static_cast<long long>(st.st_mtim.tv_sec), static_cast<long long>(st.st_ctim.tv_sec));
    return results().statResult(fields, extra);
}

// st_dev of `path`, or None when it cannot be had.
py::object deviceOf(const std::string& path)
{
    // stat follows a final symbolic link. A missing or unreadable path gives None instead of an
    // exception, so stat_fs still returns the driver's answer when only this lookup fails.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return py::none();
    }
    return py::int_(static_cast<unsigned long long>(st.st_dev));
}

const char* const kDriverDoc = R"doc(
A handle on the file-system journal driver behind /dev/vider.

``Driver()`` opens the device; ``close()``, a ``with`` block or the
collection of the object closes it. Every method sends one command and
returns what the driver answered. A refused command raises ``DriverError``
(an ``OSError`` with ``errno`` set, so ``except FileNotFoundError`` and the
like work); calling a method after ``close()`` raises ``ValueError``.

Every call releases the GIL while it waits on the driver, and one handle may
be used from several threads at once.

The methods and the library's members they call:

==========================  =============================================
``start_fs``                ``FlrDriver::startFS``
``stop_fs``                 ``FlrDriver::stopFS`` (by path or identifier)
``stat_fs``                 ``FlrDriver::statFS`` (by path or identifier)
``dc_enable_atime``         ``FlrDriver::dcEnableATime``
``flush_dc_attribs``        ``FlrDriver::flushDCAttribs``
``add_exclusion``           ``FlrDriver::addExclusion``
``reset_seq_num``           ``FlrDriver::resetSeqNum``
``next_entry``, ``entries`` ``FlrDriver::getNextJournalEntry``
``get_last_error``          ``FlrDriver::getLastError``
``inject_noop``             ``FlrDriver::injectNOOP``
``inject_snap``             ``FlrDriver::injectSNAP``
``inject_stub``             ``FlrDriver::injectSTUB``
``inject_unstub``           ``FlrDriver::injectUNSTUB``
``inject_twrite``           ``FlrDriver::injectTWRITE``
``get_fid``                 ``FlrDriver::getFID``
``open_by_fid``             ``FlrDriver::openByFID``
``read_link``               ``FlrDriver::readLink``
``start_detail_stat``       ``FlrDriver::startDetailStat``
``stop_detail_stat``        ``FlrDriver::stopDetailStat``
==========================  =============================================
)doc";

} // namespace

// The device is opened with the GIL released. The release object lives inside the try block, so
// the GIL is taken back before the catch runs raiseDriverError, which builds Python objects. The
// device path becomes the error's filename.
Driver::Driver()
{
    // No command name is given, since opening the device sends no command.
    static constexpr CallSite site{"__init__", nullptr};
    try {
        py::gil_scoped_release released;
        handle_ = std::make_unique<FlrDriver>();
    } catch (const OxException& failure) {
        raiseDriverError(failure, site, py::str("/dev/" VIDER_DEVICE_NAME));
    }
}

Driver::~Driver()
{
    // Collection: nobody else can be inside a call any more.
    handle_.reset();
}

// The GIL is released before waiting for the exclusive lock, so other threads can run while this
// one waits. Resetting an already empty handle does nothing, which is what makes a second close
// harmless.
void Driver::close()
{
    py::gil_scoped_release released;
    std::unique_lock<std::shared_mutex> exclusive(mutex_);
    handle_.reset();
}

// The handle is read under the shared lock, so this cannot observe it while close() is resetting
// it.
bool Driver::closed() const
{
    std::shared_lock<std::shared_mutex> shared(mutex_);
    return !handle_;
}

// The result types are loaded first because every method that builds a result reads them. The
// journal methods are added to the same class at the end.
void bindDriver(py::module_& module)
{
    loadResultTypes();
    using Handle = FlrDriver;

    py::class_<Driver> driver(module, "Driver", kDriverDoc);
    driver.def(py::init<>(),
               "Opens /dev/vider. Raises DriverError (FileNotFoundError when there is no device, "
               "PermissionError when it may not be opened).")
        .def("close", &Driver::close,
             "Closes the device. Waits for calls other threads are making on it; closing twice is harmless.")
        .def_property_readonly("closed", &Driver::closed, "True once the device is closed.")
        .def("__repr__",
             [](const Driver& self) {
                 // This goes through closed(), which reads the handle under the lock.
                 return std::string("<flrdriver.Driver ") + (self.closed() ? "closed" : "open") + ">";
             })
        .def("__enter__", [](py::object self) { return self; })
        .def(
            "__exit__", [](Driver& self, const py::args&) { self.close(); }, "Closes the device.");

    // Capture control.
    driver.def(
        "start_fs",
        [](Driver& self, const FsPath& path, int options) {
            // The argument as the caller gave it (str, bytes or PathLike) is passed along, for the
            // error's filename. The library receives the encoded bytes.
            self.call({"start_fs", "FLR_START_FS"}, path.original,
                      [&](Handle& h) { h.startFS(path.bytes.c_str(), options); });
        },
        py::arg("path"), py::arg("options") = 0,
        "Starts capturing the file system holding ``path``. Raises DriverError with errno "
        "CANNOT_CAPTURE when the driver cannot enter that file system's I/O path.");
    // Overloads are tried in order. The FsPath caster refuses integers, so stop_fs(5) falls
    // through to the identifier overload below instead of failing here.
    driver.def(
        "stop_fs",
        [](Driver& self, const FsPath& path, int options) {
            self.call({"stop_fs", "FLR_STOP_FS_EXT"}, path.original,
                      [&](Handle& h) { h.stopFS(path.bytes.c_str(), options); });
        },
        py::arg("path"), py::arg("options") = 0, "Stops capturing the file system holding ``path``.");
    driver.def(
        "stop_fs",
        [](Driver& self, unsigned long fsId, int options) {
            self.call({"stop_fs", "FLR_STOP_FS_EXT"}, py::none(), [&](Handle& h) { h.stopFS(fsId, options); });
        },
        py::arg("fs_id"), py::arg("options") = 0, "Stops capturing the file system with identifier ``fs_id``.");
    driver.def(
        "stat_fs",
        [](Driver& self, const FsPath& path) {
            // call returns the lambda's value. The device number comes from a separate stat of the
            // path after the driver has answered.
            const bool captured = self.call({"stat_fs", "FLR_STAT_FS"}, path.original,
                                            [&](Handle& h) { return h.statFS(path.bytes.c_str()); });
            return makeResult(results().fsStatus, captured, deviceOf(path.bytes));
        },
        py::arg("path"), "Whether the file system holding ``path`` is captured, as an FsStatus.");
    driver.def(
        "stat_fs",
        [](Driver& self, unsigned long long fsId) {
            const bool captured =
                self.call({"stat_fs", "FLR_STAT_FS"}, py::none(), [&](Handle& h) { return h.statFS(fsId); });
            // With no path to stat, the identifier itself fills the device field.
            return makeResult(results().fsStatus, captured, fsId);
        },
        py::arg("fs_id"), "Whether the file system with identifier ``fs_id`` is captured, as an FsStatus.");

    // Settings.
    driver.def(
        "dc_enable_atime",
        [](Driver& self, const FsPath& path, bool enable) {
            self.call({"dc_enable_atime", "FLR_DC_ENABLE_ATIME"}, path.original,
                      [&](Handle& h) { h.dcEnableATime(path.bytes.c_str(), enable); });
        },
        py::arg("path"), py::arg("enable"),
        "Switches access-time recording on or off for the file system holding ``path``.");
    driver.def(
        "flush_dc_attribs",
        [](Driver& self, const FsPath& path) {
            unsigned long long raw = 0;
            // raw is written by the library and stays 0 if the call raises, in which case nothing
            // below runs.
            self.call({"flush_dc_attribs", "FLR_FLUSH_DC_ATTRS"}, path.original,
                      [&](Handle& h) { h.flushDCAttribs(path.bytes.c_str(), &raw); });
            const bool atime = (raw & VIDER_SETTINGS_ATIME) != 0;
            // The shift drops the low bits. For raw = 3 << VIDER_SETTINGS_EXCLUSIONS_SHIFT, the
            // exclusion count is 3. The raw word is returned as well.
            return makeResult(results().fsSettings, atime, raw >> VIDER_SETTINGS_EXCLUSIONS_SHIFT, raw);
        },
        py::arg("path"), "The settings of the file system holding ``path``, as an FsSettings.");
    driver.def(
        "add_exclusion",
        [](Driver& self, const FsPath& path, unsigned int kind) {
            // kind is passed to the library unchanged.
            self.call({"add_exclusion", "FLR_ADD_EXCLUSION"}, path.original,
                      [&](Handle& h) { h.addExclusion(path.bytes.c_str(), kind); });
        },
        py::arg("path"), py::arg("kind") = static_cast<unsigned int>(VIDER_EXCLUSION_KIND),
        "Excludes ``path`` from capture. ``kind`` is accepted for the library's signature; the driver "
        "knows one kind, EXCLUSION_KIND, and that is what is sent.");

    // Journal.
    driver.def(
        "reset_seq_num",
        [](Driver& self) {
            self.call({"reset_seq_num", "FLR_RESET_SEQNUM"}, py::none(), [](Handle& h) { h.resetSeqNum(); });
        },
        "Numbers the next journal entry 1 again.");
    driver.def(
        "get_last_error",
        [](Driver& self) {
            // These defaults are only what the library overwrites. The text is decoded with the
            // file-system encoding, so bytes the driver wrote that are not UTF-8 still come back.
            int code = 0;
            std::string text;
            bool refused = false;
            self.call({"get_last_error", "FLR_GET_LAST_ERROR"}, py::none(),
                      [&](Handle& h) { h.getLastError(&code, &text, &refused); });
            return makeResult(results().lastError, code, decodeFsText(text), refused);
        },
        "The last command the driver refused, as a LastError.");
    driver.def(
        "inject_noop",
        [](Driver& self) {
            // Both counters are written by the library through the pointers and are read only
            // after call returns without raising.
            unsigned long long sequence = 0;
            unsigned long long pending = 0;
            self.call({"inject_noop", "FLR_INJECT_NOOP"}, py::none(),
                      [&](Handle& h) { h.injectNOOP(&sequence, &pending); });
            return makeResult(results().noopResult, sequence, pending);
        },
        "Queues an empty entry; returns a NoopResult (its sequence number, the entries pending).");
    driver.def(
        "inject_snap",
        [](Driver& self, unsigned long long fsId, const DriverText& text, long value) {
            unsigned long long sequence = 0;
            // The caster has already refused an embedded NUL, so c_str() passes the whole text.
            // The driver truncates it, as the docstring says.
            self.call({"inject_snap", "FLR_INJECT_SNAP"}, py::none(),
                      [&](Handle& h) { h.injectSNAP(fsId, text.bytes.c_str(), value, &sequence); });
            return sequence;
        },
        py::arg("fs_id"), py::arg("text"), py::arg("value") = 0,
        "Queues a snapshot entry; returns its sequence number. The driver keeps the text's first 127 bytes.");
    driver.def(
        "inject_stub",
        [](Driver& self, unsigned long long fsId, const Fid& fid, const DriverText& text) {
            self.call({"inject_stub", "FLR_INJECT_STUB"}, py::none(),
                      [&](Handle& h) { h.injectSTUB(fsId, fid.value, text.bytes.c_str()); });
        },
        py::arg("fs_id"), py::arg("fid"), py::arg("text"),
        "Queues a stub entry for the file. The driver keeps the text's first 255 bytes.");
    driver.def(
        "inject_unstub",
        [](Driver& self, unsigned long long fsId, const Fid& fid) {
            self.call({"inject_unstub", "FLR_INJECT_UNSTUB"}, py::none(),
                      [&](Handle& h) { h.injectUNSTUB(fsId, fid.value); });
        },
        py::arg("fs_id"), py::arg("fid"), "Queues an unstub entry for the file.");
    driver.def(
        "inject_twrite",
        [](Driver& self, unsigned long long fsId, const Fid& fid, const py::object& data, unsigned long long value) {
            // The buffer is taken while the GIL is held and is released when the lambda returns,
            // after call has taken the GIL back. While the view is held, an exporter such as
            // bytearray cannot be resized, so block.data() stays valid while the GIL is released.
            const HeldBuffer block(data);
            // The library takes the length as int. This check keeps the cast below from wrapping.
            // The driver's own size limit is applied further down.
            if (block.size() > INT_MAX) {
                throw py::value_error("inject_twrite: data longer than the driver accepts");
            }
            self.call({"inject_twrite", "FLR_INJECT_TWRITE"}, py::none(), [&](Handle& h) {
                h.injectTWRITE(fsId, fid.value, value, block.data(), static_cast<int>(block.size()));
            });
        },
        py::arg("fs_id"), py::arg("fid"), py::arg("data"), py::arg("value") = 0,
        "Queues a write entry carrying ``data`` (any contiguous bytes-like object; the driver takes up to "
        "1 MiB, TWRITE_MAX_LENGTH).");

    // Files by identifier.
    driver.def(
        "get_fid",
        [](Driver& self, const FsPath& path, bool followSymlinks) {
            // The identifier the library returns is wrapped in Fid so that other methods can take
            // it back as an argument.
            const fsf_fid fid = self.call({"get_fid", "FLR_GET_FID"}, path.original,
                                          [&](Handle& h) { return h.getFID(path.bytes.c_str(), followSymlinks); });
            return Fid{fid};
        },
        py::arg("path"), py::arg("follow_symlinks") = true,
        "The identifier of the file at ``path``; a final symbolic link is followed unless "
        "``follow_symlinks`` is false, when the link itself is identified.");
    driver.def(
        "open_by_fid",
        [](Driver& self, const py::object& file, const Fid& fid, bool wantStat) {
            // Accepts an int, or an object with fileno(). A negative result means a Python error
            // is already set. The descriptor is borrowed, not closed here, so the caller must keep
            // it open for the call.
            const int fd = PyObject_AsFileDescriptor(file.ptr());
            if (fd < 0) {
                throw py::error_already_set();
            }
            struct stat st {};
            // A null pointer tells the library to skip filling the stat record.
            struct stat* filled = wantStat ? &st : nullptr;
            const int result = self.call({"open_by_fid", "FLR_OPEN_BY_FID"}, py::none(),
                                         [&](Handle& h) { return h.openByFID(fd, fid.value, filled); });
            py::object described = py::none();
            // A result of -1 leaves the stat field None, as does stat=False. Only in the remaining
            // case is st read.
            if (wantStat && result != -1) {
                described = statResult(st);
            }
            return makeResult(results().fidLookup, result, described);
        },
        py::arg("fd"), py::arg("fid"), py::arg("stat") = true,
        "Looks the file up on the file system of ``fd`` (a descriptor or an object with ``fileno()``) and "
        "describes it; opens nothing. Returns a FidLookup: OPEN_FILE, OPEN_OTHER or OPEN_GONE, and with "
        "``stat`` an os.stat_result (None when the file is gone).");
    driver.def(
        "read_link",
        [](Driver& self, unsigned long long fsId, const Fid& fid) {
            // The link's bytes are decoded with the file-system encoding, so a target that is not
            // UTF-8 survives a round trip through os functions.
            const std::string target =
                self.call({"read_link", "FLR_READLINK"}, py::none(),
                          [&](Handle& h) { return h.readLink(fsId, fid.value); });
            return decodeFsText(target);
        },
        py::arg("fs_id"), py::arg("fid"),
        "The text of the symbolic link, decoded as os.readlink does; '' when the file is gone or is no link.");

    // Detail statistics.
    driver.def(
        "start_detail_stat",
        [](Driver& self, unsigned long long fsId, const Fid& fid) {
            self.call({"start_detail_stat", "FLR_START_DETAIL_STAT"}, py::none(),
                      [&](Handle& h) { h.startDetailStat(fsId, fid.value); });
        },
        py::arg("fs_id"), py::arg("fid"), "Starts counting the write entries injected for the file.");
    driver.def(
        "stop_detail_stat",
        [](Driver& self, unsigned long long fsId, const Fid& fid) {
            // Written by the library when counting stops, and read only if call returns without
            // raising.
            unsigned long long dataBytes = 0;
            int writes = 0;
            self.call({"stop_detail_stat", "FLR_STOP_DETAIL_STAT"}, py::none(),
                      [&](Handle& h) { h.stopDetailStat(fsId, fid.value, &dataBytes, &writes); });
            return makeResult(results().detailStats, dataBytes, writes);
        },
        py::arg("fs_id"), py::arg("fid"),
        "Stops counting; returns a DetailStats (bytes of data and number of write entries injected).");

    // Adds the journal-reading methods to this same Driver class, so they share its handle and
    // lock.
    bindJournal(driver);
}

} // namespace flrpy
