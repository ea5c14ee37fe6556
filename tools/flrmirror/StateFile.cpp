// SPDX-License-Identifier: LGPL-2.1-or-later
#include "StateFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <vider_entry.h>

#include "TreeSync.h"

namespace flrmirror {
namespace {

// First line of every state file; loadState rejects a file whose first line differs, so a file in
// any other format counts as no state at all.
constexpr const char* kMagic = "flrmirror-state 1";

// Paths may hold any byte but NUL: each is written with its length.
void putText(std::ostream& out, const std::string& text)
{
    out << text.size() << ' ' << text << '\n';
}

// Reads back what putText wrote: a decimal length, one space, exactly that many bytes, then a
// newline. It returns false on any mismatch or on a length over 1 << 20, which bounds the
// allocation a damaged file can cause. Example: "3 a b\n" yields "a b", because bytes are counted
// rather than split at spaces.
bool getText(std::istream& in, std::string& text)
{
    std::size_t length = 0;
    if (!(in >> length) || in.get() != ' ' || length > (1U << 20)) {
        return false;
    }
    text.assign(length, '\0');
    return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(length))) && in.get() == '\n';
}

} // namespace

std::optional<State> loadState(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string magic;
    State state;
    if (!std::getline(in, magic) || magic != kMagic || !getText(in, state.src) || !getText(in, state.dst) ||
        !(in >> state.fsId) || in.get() != '\n') {
        return std::nullopt;
    }
    std::string hex;
    std::string rel;
    // Each remaining line is a hex identifier, a space and a length-prefixed path, read until end
    // of file; one malformed line drops the whole state rather than keeping part of the map.
    while (in >> hex) {
        const std::optional<vider_fid> fid = vider::fidFromHex(hex);
        if (!fid || in.get() != ' ' || !getText(in, rel)) {
            return std::nullopt;
        }
        // The key is the identifier's raw sizeof(vider_fid) bytes, the form saveState turns back
        // into hex.
        state.directories[std::string(reinterpret_cast<const char*>(&*fid), sizeof(vider_fid))] = rel;
    }
    return state;
}

void saveState(const std::string& path, const State& state)
{
    // The file is written in full under the temporary name and then renamed over `path`, so a
    // reader of `path` sees either the previous file or the complete new one.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kMagic << '\n';
        putText(out, state.src);
        putText(out, state.dst);
        out << state.fsId << '\n';
        for (const auto& [key, rel] : state.directories) {
            vider_fid fid{};
            key.copy(reinterpret_cast<char*>(&fid), sizeof fid);
            out << vider::fidToHex(fid) << ' ';
            putText(out, rel);
        }
        out.flush();
        // A failed stream need not set errno; EIO is reported when it is zero.
        if (!out) {
            ::unlink(temporary.c_str());
            throwSystemError("cannot write the state file", temporary, errno != 0 ? errno : EIO);
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throwSystemError("cannot write the state file", path, error);
    }
}

} // namespace flrmirror
