// SPDX-License-Identifier: LGPL-2.1-or-later
// The two halves of an inotify rename are queued one after the other, and
// another process's event can come between them, or the end of a read. A
// real tree is watched; then the source's queue is replaced by a socket
// the test writes events into, one read per packet, so that the test, not
// the scheduler, chooses where those fall. The files are really where the
// events say, so identifiers are looked up as always.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>

#include "CaptureTestSupport.h"
#include "FileIdentity.h"
#include "InotifyCapture.h"
#include "TempTree.h"

namespace vidersim::test {
namespace {

using Seen = std::vector<std::string>;

struct Event {
    std::string directory; // relative to the tree, "" for its root
    std::uint32_t mask;
    std::uint32_t cookie;
    std::string name;
};
using Read = std::vector<Event>; // what one read of the queue returns

struct PairingCase {
    const char* what;
    std::vector<std::string> directories; // made before watching, besides the root
    std::vector<std::string> files;
    std::function<bool(const TempTree&)> changes; // made for real, the events below telling them
    std::vector<Read> reads;
    Seen seen;
};

bool renamed(const TempTree& tree, const char* from, const char* to)
{
    return ::rename(tree.path(from).c_str(), tree.path(to).c_str()) == 0;
}

std::vector<PairingCase> pairingCases()
{
    const std::uint32_t dir = IN_ISDIR;
    return {
        {"another event between the halves",
         {"b", "zz"},
         {"a"},
         [](const TempTree& t) { return renamed(t, "a", "b/a") && createFile(t.path("zz/x")); },
         {{{"", IN_MOVED_FROM, 7, "a"}, {"zz", IN_CREATE, 0, "x"}, {"b", IN_MOVED_TO, 7, "a"}}},
         {"RENAME ./a -> b/a", "CREATE zz/x"}},
        {"the halves in two reads",
         {"b"},
         {"a"},
         [](const TempTree& t) { return renamed(t, "a", "b/a"); },
         {{{"", IN_MOVED_FROM, 7, "a"}}, {{"b", IN_MOVED_TO, 7, "a"}}},
         {"RENAME ./a -> b/a"}},
        {"two renames crossing",
         {"b", "c"},
         {"a", "e"},
         [](const TempTree& t) { return renamed(t, "a", "b/a") && renamed(t, "e", "c/e"); },
         {{{"", IN_MOVED_FROM, 7, "a"}, {"", IN_MOVED_FROM, 8, "e"}, {"c", IN_MOVED_TO, 8, "e"}},
          {{"b", IN_MOVED_TO, 7, "a"}}},
         {"RENAME ./a -> b/a", "RENAME ./e -> c/e"}},
        {"a directory renamed with an event between: its watch goes with it",
         {"b", "zz", "d"},
         {"d/f"},
         [](const TempTree& t) { return renamed(t, "d", "b/d") && createFile(t.path("zz/x")); },
         {{{"", IN_MOVED_FROM | dir, 9, "d"}, {"zz", IN_CREATE, 0, "x"}, {"b", IN_MOVED_TO | dir, 9, "d"},
           {"d", IN_CLOSE_WRITE, 0, "f"}}},
         {"RENAME ./d -> b/d/", "CREATE zz/x", "WRITE b/d/f"}},
        {"a half without its partner",
         {"zz"},
         {"a"},
         [](const TempTree& t) { return ::unlink(t.path("a").c_str()) == 0 && createFile(t.path("zz/x")); },
         {{{"", IN_MOVED_FROM, 7, "a"}, {"zz", IN_CREATE, 0, "x"}}},
         {"DELETE ./a", "CREATE zz/x"}},
    };
}

// One packet per read, laid out as the kernel lays events out.
bool sendRead(int socket, const Read& read, const std::map<std::string, int>& watches)
{
    std::vector<unsigned char> bytes;
    for (const Event& event : read) {
        inotify_event header{};
        header.wd = watches.at(event.directory);
        header.mask = event.mask;
        header.cookie = event.cookie;
        header.len = event.name.empty() ? 0 : static_cast<std::uint32_t>((event.name.size() / 16 + 1) * 16);
        const std::size_t at = bytes.size();
        bytes.resize(at + sizeof(header) + header.len, 0);
        std::memcpy(bytes.data() + at, &header, sizeof(header));
        std::memcpy(bytes.data() + at + sizeof(header), event.name.data(), event.name.size());
    }
    return ::send(socket, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

void PrintTo(const PairingCase& c, std::ostream* out)
{
    *out << c.what;
}

class RenamePairingTest : public ::testing::TestWithParam<PairingCase> {};

TEST_P(RenamePairingTest, HalvesArePairedByCookie)
{
    const PairingCase& c = GetParam();
    TempTree tree;
    ASSERT_FALSE(tree.root().empty());
    for (const std::string& directory : c.directories) {
        ASSERT_EQ(::mkdir(tree.path(directory).c_str(), 0700), 0);
    }
    for (const std::string& file : c.files) {
        ASSERT_TRUE(createFile(tree.path(file)));
    }
    int error = 0;
    std::unique_ptr<InotifyCapture> source = InotifyCapture::create(error);
    ASSERT_TRUE(source) << std::strerror(-error);
    ASSERT_EQ(source->watch(fileSystemOf(tree.root()), tree.root(), false), 0);

    // Adding a watch again answers the one the source has.
    std::map<std::string, int> watches;
    std::vector<std::string> all = c.directories;
    all.push_back("");
    for (const std::string& directory : all) {
        const std::string path = directory.empty() ? tree.root() : tree.path(directory);
        watches[directory] = ::inotify_add_watch(source->descriptor(), path.c_str(), IN_MASK_ADD | IN_ATTRIB);
        ASSERT_GE(watches[directory], 0) << directory;
    }
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sockets), 0);
    ASSERT_GE(::dup2(sockets[0], source->descriptor()), 0);
    ::close(sockets[0]);
    // The source's markers go into the same stream, after what was sent.
    constexpr int kMarkerWatch = 1 << 30;
    watches["marker"] = kMarkerWatch;
    const int feed = sockets[1];
    source->replaceMarker(kMarkerWatch, [feed, &watches] {
        return sendRead(feed, {{"marker", IN_ATTRIB, 0, ""}}, watches);
    });

    std::map<std::string, vider_fid> before;
    std::vector<std::string> named = c.files;
    named.insert(named.end(), c.directories.begin(), c.directories.end());
    for (const std::string& file : named) {
        ASSERT_EQ(identifyPath(AT_FDCWD, tree.path(file).c_str(), false, before[file]), 0);
    }
    ASSERT_TRUE(c.changes(tree));
    for (const Read& read : c.reads) {
        ASSERT_TRUE(sendRead(sockets[1], read, watches));
    }
    Seen seen;
    std::vector<ChangeEvent> changes = readChanges(*source, tree.root());
    for (const ChangeEvent& change : changes) {
        seen.push_back(describe(change, tree.root()));
    }
    ::close(sockets[1]);
    EXPECT_EQ(seen, c.seen);
    // What moved keeps the identifier it had.
    for (const ChangeEvent& change : changes) {
        if (change.kind == VIDER_ENTRY_RENAME || change.kind == VIDER_ENTRY_DELETE) {
            const std::string old = change.directoryPath == tree.root()
                                        ? change.name
                                        : change.directoryPath.substr(tree.root().size() + 1) + "/" + change.name;
            ASSERT_EQ(before.count(old), 1U) << old;
            EXPECT_TRUE(sameIdentifier(change.fid, before[old]))
                << describe(change, tree.root()) << " " << describeIdentifier(change.fid);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Inotify, RenamePairingTest, ::testing::ValuesIn(pairingCases()),
                         NamedAfterWhat());

} // namespace
} // namespace vidersim::test
