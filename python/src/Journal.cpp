// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Journal.h"

#include <memory>
#include <mutex>

#include <vider_entry.h>

#include "Driver.h"
#include "Entry.h"

namespace py = pybind11;

namespace flrpy {
namespace {

constexpr CallSite kNextEntry{"next_entry", "FLR_GET_NEXT_JOURNAL_ENTRY"};
constexpr CallSite kEntries{"entries", "FLR_GET_NEXT_JOURNAL_ENTRY"};

// Driver.entries(): drains the pending entries through one buffer of its
// own, grown by the library as entries need, released when the iteration
// ends (or the iterator is collected). Several threads may share one
// iterator: the buffer is read into and decoded under the iterator's lock,
// which is only ever waited for without the GIL.
class EntryIterator {
public:
    explicit EntryIterator(py::object owner) : owner_(std::move(owner)), driver_(owner_.cast<Driver*>()) {}

    py::object next()
    {
        std::unique_lock<std::mutex> own(mutex_, std::defer_lock);
        const bool pending = driver_->call(kEntries, py::none(), [&](FlrDriver& handle) {
            own.lock();
            return !ended_ && handle.getNextJournalEntry(buffer_.data(), buffer_.capacity());
        });
        if (!pending) {
            ended_ = true;
            buffer_.reset();
            throw py::stop_iteration();
        }
        return decodeEntry(buffer_.bytes(), buffer_.size());
    }

private:
    py::object owner_; // keeps the Driver alive while the iterator is
    Driver* driver_;
    std::mutex mutex_;
    vider::JournalBuffer buffer_;
    bool ended_ = false;
};

} // namespace

void bindJournal(py::class_<Driver>& driver)
{
    py::class_<EntryIterator>(driver, "EntryIterator",
                              "Iterator over the pending journal entries; see Driver.entries().")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &EntryIterator::next);

    driver.def(
        "next_entry",
        [](Driver& self) -> py::object {
            vider::JournalBuffer buffer;
            const bool pending = self.call(kNextEntry, py::none(), [&](FlrDriver& handle) {
                return handle.getNextJournalEntry(buffer.data(), buffer.capacity());
            });
            if (!pending) {
                return py::none();
            }
            return decodeEntry(buffer.bytes(), buffer.size());
        },
        "The next pending journal entry (an Entry), or None when none is pending. Reads through a buffer "
        "of its own, released before it returns.");
    driver.def(
        "entries", [](py::object self) { return std::make_unique<EntryIterator>(std::move(self)); },
        R"doc(An iterator that drains the pending journal entries, one Entry at a time, and ends when none is
pending. It reads through one buffer of its own, grown as entries need and released when the iteration
ends. Entries that arrive later are read by a new call to entries().)doc");
}

} // namespace flrpy
