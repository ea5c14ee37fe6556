// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_CAPTURE_TEST_SUPPORT_H
#define VIDERSIM_TESTS_CAPTURE_TEST_SUPPORT_H

// What the capture tests share: making either source, reading what it
// queued about one directory, and making changes from this process or from
// another one.

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaptureSource.h"

namespace vidersim::test {

enum class Mechanism { Inotify, Fanotify };
enum class Actor { ThisProcess, ChildProcess };

const char* nameOf(Mechanism mechanism);
const char* nameOf(Actor actor);
const char* kindName(std::uint32_t kind);
// For GoogleTest's messages about parameters.
void PrintTo(Mechanism mechanism, std::ostream* out);
void PrintTo(Actor actor, std::ostream* out);

// Null, with the reason in `whyNot`, where the mechanism cannot run.
std::unique_ptr<CaptureSource> makeCapture(Mechanism mechanism, std::string& whyNot);

// Every change queued now that concerns a file within `directory` (its
// directory path or, for a rename, its new one), and every overflow. fanotify
// reports the whole file system, where other programs make changes too.
// Several reads: inotify keeps the first half of a rename for the next one.
std::vector<ChangeEvent> readChanges(CaptureSource& source, const std::string& directory);

// Directories by their path relative to a test's tree ("" for its root),
// with their identifiers.
using DirectoryNames = std::vector<std::pair<std::string, vider_fid>>;

// Every change queued now whose directory (or, for a rename, new directory)
// is one of `directories`, and every overflow. A whole-file-system capture
// looks a directory's path up when the change is read, and may no longer
// find it (a directory deleted since, a cache emptied by other programs'
// changes): identifiers tell a test's own changes from the rest always.
std::vector<ChangeEvent> readChangesIn(CaptureSource& source, const DirectoryNames& directories);

// As describe(), with each directory named by its identifier's entry in
// `directories` ("." for the root, "?" for one not there).
std::string describeByIdentity(const ChangeEvent& change, const DirectoryNames& directories);

// "CREATE sub/name", "RENAME a/old -> b/new" (directories relative to
// `root`, "." for the root itself), "/" after the name of a directory.
std::string describe(const ChangeEvent& change, const std::string& root);

// A table case's description as a test name: letters and digits kept,
// anything else "_". For INSTANTIATE_TEST_SUITE_P over cases with `what`.
std::string caseName(const char* what);
struct NamedAfterWhat {
    template <typename Info>
    std::string operator()(const Info& info) const
    {
        return caseName(info.param.what);
    }
};

// Runs `change` here or in a forked child; false when it failed.
bool runAs(Actor actor, const std::function<bool()>& change);

// The file system (st_dev) holding `path`, 0 when it cannot be reached.
std::uint64_t fileSystemOf(const std::string& path);

// Small file operations that report success, for use in either process.
bool createFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& text);
bool readFile(const std::string& path);

} // namespace vidersim::test

#endif
