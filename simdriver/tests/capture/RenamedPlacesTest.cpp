// SPDX-License-Identifier: LGPL-2.1-or-later
// A change of a file at a place other than the one the changes before it
// left it at: the rename the kernel merged away is put back before it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "CaptureTestSupport.h"
#include "RenamedPlaces.h"

namespace vidersim::test {
namespace {

// Builds an identifier that is all zero except its last byte, which holds `tag`. Different tags
// therefore give different identifiers: 1 gives the directory and 2 gives the file used by every
// change below.
vider_fid identifier(unsigned char tag)
{
    vider_fid fid{};
    reinterpret_cast<unsigned char*>(&fid)[sizeof(fid) - 1] = tag;
    return fid;
}

const vider_fid kDirectory = identifier(1);
const vider_fid kFile = identifier(2);

// Every change concerns the same file `kFile` in `kDirectory`. Only a rename also gets a new
// place, and its new parent is that same directory, so every rename here changes the name alone.
ChangeEvent change(std::uint32_t kind, const char* name, const char* newName = "")
{
    ChangeEvent out;
    out.kind = kind;
    out.fid = kFile;
    out.parent = kDirectory;
    out.name = name;
    if (kind == VIDER_ENTRY_RENAME) {
        out.newParent = kDirectory;
        out.newName = newName;
    }
    return out;
}

// Gives "KIND name", with " -> newName" added for a rename. For example, a rename of a to b reads
// "RENAME a -> b". Any kind other than create, rename or delete prints as WRITE.
std::string describe(const ChangeEvent& change)
{
    const char* kind = change.kind == VIDER_ENTRY_CREATE   ? "CREATE"
                       : change.kind == VIDER_ENTRY_RENAME ? "RENAME"
                       : change.kind == VIDER_ENTRY_DELETE ? "DELETE"
                                                           : "WRITE";
    return std::string(kind) + " " + change.name + (change.kind == VIDER_ENTRY_RENAME ? " -> " + change.newName : "");
}

// `read` is the batch as delivered. `singleName` is what the callback given to `follow` answers
// for every change. `journaled` is how the batch must read once `follow` has worked on it.
struct OrderCase {
    const char* what;
    std::vector<ChangeEvent> read;
    bool singleName;
    std::vector<std::string> journaled;
};

// gtest prints a parameter through this, showing only the case's `what` text.
void PrintTo(const OrderCase& c, std::ostream* out)
{
    *out << c.what;
}

class RestoreRenamesTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RestoreRenamesTest, MergedRenameComesBackBeforeTheChangeThatShowsIt)
{
    const OrderCase& c = GetParam();
    // A copy, because `follow` changes the vector it gets: the descriptions taken from it
    // afterwards include the renames it put back.
    std::vector<ChangeEvent> changes = c.read;
    ReplayedPlaces places;
    // The callback answers the same for every change. In the case where it answers false, the
    // expected batch has nothing put back, even though the write's name differs from where the
    // file was left.
    places.follow(changes, 0, [&](const ChangeEvent&) { return c.singleName; });
    std::vector<std::string> journaled;
    for (const ChangeEvent& each : changes) {
        journaled.push_back(describe(each));
    }
    EXPECT_EQ(journaled, c.journaled);
}

// Batches read one after the other: the rename merged away shows in the
// second, in a change of a file the first left elsewhere.
TEST(ReplayedPlacesTest, FollowsFilesFromOneBatchToTheNext)
{
    // One object serves both batches, so the place the first batch left the file at (b) is what
    // the second batch is checked against.
    ReplayedPlaces places;
    const auto oneName = [](const ChangeEvent&) { return true; };
    std::vector<ChangeEvent> first{change(VIDER_ENTRY_CREATE, "a"), change(VIDER_ENTRY_RENAME, "a", "b")};
    places.follow(first, 0, oneName);
    std::vector<ChangeEvent> second{change(VIDER_ENTRY_RENAME, "a", "c")};
    places.follow(second, 0, oneName);
    std::vector<std::string> journaled;
    for (const ChangeEvent& each : second) {
        journaled.push_back(describe(each));
    }
    // The second batch renames the file from a, but the first batch left it at b. So "RENAME b ->
    // a" is put ahead of that rename.
    EXPECT_EQ(journaled, (std::vector<std::string>{"RENAME b -> a", "RENAME a -> c"}));
    ASSERT_NE(places.find(kFile), nullptr);
    // After both batches the file is found under c, the target of the last rename.
    EXPECT_EQ(places.find(kFile)->name, "c");
}

// Take the first case: create a, then rename a to b, leaves the file at b. The write at a
// disagrees with that, so "RENAME b -> a" goes in before the write. In the last case nothing comes
// before the first change, so no place is known and nothing is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreRenamesTest,
    ::testing::Values(
        OrderCase{"a write where the renames did not leave the file",
                  {change(VIDER_ENTRY_CREATE, "a"), change(VIDER_ENTRY_RENAME, "a", "b"), change(VIDER_ENTRY_WRITE, "a")},
                  true,
                  {"CREATE a", "RENAME a -> b", "RENAME b -> a", "WRITE a"}},
        OrderCase{"a rename from where the renames did not leave the file",
                  {change(VIDER_ENTRY_RENAME, "a", "b"), change(VIDER_ENTRY_RENAME, "a", "c")},
                  true,
                  {"RENAME a -> b", "RENAME b -> a", "RENAME a -> c"}},
        OrderCase{"a delete at the name the renames left",
                  {change(VIDER_ENTRY_CREATE, "a"), change(VIDER_ENTRY_RENAME, "a", "b"), change(VIDER_ENTRY_DELETE, "a")},
                  true,
                  {"CREATE a", "RENAME a -> b", "RENAME b -> a", "DELETE a"}},
        OrderCase{"places that agree",
                  {change(VIDER_ENTRY_CREATE, "a"), change(VIDER_ENTRY_RENAME, "a", "b"), change(VIDER_ENTRY_WRITE, "b")},
                  true,
                  {"CREATE a", "RENAME a -> b", "WRITE b"}},
        OrderCase{"a file changed under another of its names",
                  {change(VIDER_ENTRY_CREATE, "a"), change(VIDER_ENTRY_WRITE, "b")},
                  false,
                  {"CREATE a", "WRITE b"}},
        OrderCase{"the first change read is where the file was",
                  {change(VIDER_ENTRY_WRITE, "a"), change(VIDER_ENTRY_RENAME, "a", "b")},
                  true,
                  {"WRITE a", "RENAME a -> b"}}),
    NamedAfterWhat());

} // namespace
} // namespace vidersim::test
