// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Entry.h"

#include <cstdint>
#include <string>

#include <vider_entry.h>

#include "Conversions.h"
#include "Fid.h"

namespace py = pybind11;

namespace flrpy {
namespace {

// What one entry says, as Python values; fields a kind does not carry are
// None (text, names, identifiers) or empty (data).
struct Entry {
    // Filled only by decodeEntry. A malformed entry returns before the name, text and data fields
    // are set, so those keep these defaults.
    std::uint64_t sequence = 0;
    py::object kind;
    std::uint32_t length = 0;
    std::uint64_t fsId = 0;
    py::object fid = py::none();
    // Always set by decodeEntry, even for kinds without a value: signed for capture and SNAP
    // kinds, unsigned for all others.
    py::object value;
    py::object text = py::none();
    py::object name = py::none();
    py::object newName = py::none();
    py::object parent = py::none();
    py::object newParent = py::none();
    bool isDirectory = false;
    // A default py::bytes is b''. It stays empty for a malformed entry, which returns before data
    // is copied in.
    py::bytes data;
    py::object problem = py::none();
    // Set only when the entry fails to decode. It then holds the view.extent() bytes copied from
    // the buffer.
    py::object raw = py::none();
};

// Empty until bindEntry stores the EntryKind class here, so kindObject must not run before
// bindEntry. The pointer is never deleted, so no py::object destructor runs after the interpreter
// has gone at process exit.
py::object& entryKind()
{
    static py::object* kind = new py::object; // lives as long as the interpreter
    return *kind;
}

// "capture-start" -> "CAPTURE_START".
std::string enumName(const char* kindName)
{
    // Lower-case ASCII letters become upper case and '-' becomes '_'. Every other character,
    // digits included, passes through unchanged, so "snap2" gives "SNAP2".
    std::string name(kindName);
    for (char& c : name) {
        c = c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name;
}

// A kind that vider::kindName calls "unknown" has no EntryKind member, so it is returned as a
// plain int. Any other kind is looked up by value through the enum class.
py::object kindObject(std::uint32_t kind)
{
    if (std::string_view(vider::kindName(kind)) == "unknown") {
        return py::int_(kind);
    }
    return entryKind()(kind);
}

// These are the kinds whose value field means something. The repr shows value only for them,
// although decodeEntry fills value for every kind.
bool carriesValue(std::uint32_t kind)
{
    return kind == VIDER_ENTRY_CAPTURE_START || kind == VIDER_ENTRY_CAPTURE_STOP || kind == VIDER_ENTRY_SNAP ||
           kind == VIDER_ENTRY_TWRITE || kind == VIDER_ENTRY_OVERFLOW;
}

// Builds the repr from sequence, kind and fs_id, which are always shown, then adds each remaining
// field only when it is set. The length and raw fields are never shown.
std::string entryRepr(const Entry& entry)
{
    std::string text = "Entry(sequence=" + std::to_string(entry.sequence);
    const auto field = [&text](const char* name, const py::handle& value) {
        text += ", ";
        text += name;
        text += "=";
        text += py::repr(value).cast<std::string>();
    };
    field("kind", entry.kind);
    text += ", fs_id=" + std::to_string(entry.fsId);
    // py::int_ accepts both an EntryKind member and a plain int, so an unknown kind works here
    // too.
    const std::uint32_t kind = py::int_(entry.kind).cast<std::uint32_t>();
    if (!entry.fid.is_none()) {
        field("fid", entry.fid);
    }
    if (carriesValue(kind)) {
        field("value", entry.value);
    }
    for (const auto& [name, value] : {std::pair<const char*, const py::object*>{"text", &entry.text},
                                      {"name", &entry.name},
                                      {"new_name", &entry.newName},
                                      {"parent", &entry.parent},
                                      {"new_parent", &entry.newParent}}) {
        if (!value->is_none()) {
            field(name, *value);
        }
    }
    if (entry.isDirectory) {
        text += ", is_dir=True";
    }
    // Data longer than 32 bytes is shown by length only, so 100 bytes give "data=<100 bytes>".
    // From 1 to 32 bytes the bytes repr is shown, and empty data is left out.
    const std::size_t dataLength = static_cast<std::size_t>(py::len(entry.data));
    if (dataLength > 32) {
        text += ", data=<" + std::to_string(dataLength) + " bytes>";
    } else if (dataLength > 0) {
        field("data", entry.data);
    }
    if (!entry.problem.is_none()) {
        field("problem", entry.problem);
    }
    return text + ")";
}

} // namespace

// The header fields are read before the validity check. A malformed entry therefore still reports
// its sequence, kind, length, fs_id, fid and value.
py::object decodeEntry(const void* buffer, std::size_t size)
{
    const vider::EntryView view = vider::EntryView::decode(buffer, size);
    Entry entry;
    entry.sequence = view.sequence();
    entry.kind = kindObject(view.kind());
    entry.length = view.length();
    entry.fsId = view.fsId();
    entry.fid = fidOrNone(view.fid());
    // Capture options and SNAP values are signed; TWRITE values and
    // overflow counts are not.
    const std::uint32_t kind = view.kind();
    if (kind == VIDER_ENTRY_CAPTURE_START || kind == VIDER_ENTRY_CAPTURE_STOP || kind == VIDER_ENTRY_SNAP) {
        entry.value = py::int_(view.signedValue());
    } else {
        entry.value = py::int_(view.value());
    }
    // On a failed decode the entry gets problem and raw, and returns without name, text or data.
    if (!view) {
        entry.problem = py::str(view.reason());
        entry.raw = py::bytes(static_cast<const char*>(buffer), view.extent());
        return py::cast(std::move(entry));
    }
    // Every change gets name, parent and is_dir. A rename also gets new_name and new_parent.
    if (view.isChange()) {
        entry.name = decodeFsText(view.name());
        if (kind == VIDER_ENTRY_RENAME) {
            entry.newName = decodeFsText(view.newName());
            entry.newParent = fidOrNone(view.newParent());
        }
        entry.parent = fidOrNone(view.parent());
        entry.isDirectory = view.isDirectory();
    } else if (kind != VIDER_ENTRY_NOOP && kind != VIDER_ENTRY_UNSTUB && kind != VIDER_ENTRY_TWRITE) {
        entry.text = decodeFsText(view.text());
    }
    // Copied for every well-formed entry, whatever its kind.
    const std::string_view block = view.twriteBlock();
    entry.data = py::bytes(block.data(), block.size());
    return py::cast(std::move(entry));
}

// Scans kinds 1 to 255 and keeps each one vider::kindName knows, naming it with enumName. It then
// builds the IntEnum with the functional API; module= makes the enum report this module as its
// __module__.
void bindEntry(py::module_& module)
{
    py::list members;
    for (std::uint32_t kind = 1; kind < 256; ++kind) {
        const char* name = vider::kindName(kind);
        if (std::string_view(name) != "unknown") {
            members.append(py::make_tuple(enumName(name), kind));
        }
    }
    py::object enumModule = py::module_::import("enum");
    py::dict options;
    options["module"] = module.attr("__name__");
    entryKind() = enumModule.attr("IntEnum")("EntryKind", members, **options);
    entryKind().attr("__doc__") =
        "The kinds of journal entry, as the driver numbers them. A kind this version does not know is "
        "given as a plain int.";
    module.attr("EntryKind") = entryKind();

    py::class_<Entry>(module, "Entry", R"doc(
One journal entry, decoded. Read-only.

Every entry has ``sequence``, ``kind`` (an EntryKind, or an int for a kind
this version does not know), ``length`` (bytes as delivered), ``fs_id`` and
``value`` (capture options, the SNAP value, the TWRITE value or the overflow
count; 0 where the kind has none). ``fid`` is the file's identifier, None
when the kind names no file or the driver could not identify it.

File changes (CREATE, WRITE, ATTRIB, RENAME, DELETE, ACCESS) have ``name``
(for a rename the old name, with ``new_name`` the new one), ``parent`` (the
directory holding the name; for a rename ``new_parent`` too) and
``is_dir``. CAPTURE_START and CAPTURE_STOP have ``text``, the path; SNAP and
STUB their text; OVERFLOW the reason. TWRITE has ``data``, the bytes
injected. Names and texts are decoded as os.fsdecode does.

An entry that does not agree with the protocol's layout keeps what its
header says, with ``problem`` saying what is wrong and ``raw`` its bytes.
)doc")
        .def_readonly("sequence", &Entry::sequence, "Sequence number; 1 for the first entry after a reset.")
        .def_readonly("kind", &Entry::kind, "The kind of entry (EntryKind).")
        .def_readonly("length", &Entry::length, "The entry's length in bytes, as delivered.")
        .def_readonly("fs_id", &Entry::fsId, "The file system (its st_dev).")
        .def_readonly("fid", &Entry::fid, "The file's identifier (FID), or None.")
        .def_readonly("value", &Entry::value, "Capture options, SNAP value, TWRITE value or overflow count.")
        .def_readonly("text", &Entry::text, "Capture path, SNAP or STUB text, overflow reason; else None.")
        .def_readonly("name", &Entry::name, "A change's name within its directory (a rename's old name).")
        .def_readonly("new_name", &Entry::newName, "A rename's new name; else None.")
        .def_readonly("parent", &Entry::parent, "A change's directory (FID), or None.")
        .def_readonly("new_parent", &Entry::newParent, "A rename's new directory (FID), or None.")
        .def_readonly("is_dir", &Entry::isDirectory, "Whether the changed file is a directory.")
        .def_readonly("data", &Entry::data, "A TWRITE entry's bytes; b'' for other kinds.")
        .def_readonly("problem", &Entry::problem, "Why the entry could not be decoded, or None.")
        .def_readonly("raw", &Entry::raw, "An undecoded entry's bytes, or None.")
        .def_static(
            "decode",
            [](const py::buffer& data) {
                // Only one-dimensional buffers of single-byte items are accepted. An array('i'),
                // with itemsize 4, raises TypeError.
                const py::buffer_info info = data.request();
                if (info.ndim != 1 || info.itemsize != 1) {
                    throw py::type_error("Entry.decode takes a bytes-like object");
                }
                return decodeEntry(info.ptr, static_cast<std::size_t>(info.size));
            },
            py::arg("data"),
            "The entry at the start of ``data`` (bytes-like), as the journal would give it: for entries "
            "saved earlier or built by hand.")
        .def("__repr__", &entryRepr);
}

} // namespace flrpy
