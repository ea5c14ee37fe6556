// SPDX-License-Identifier: LGPL-2.1-or-later
#include "CanonicalPath.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace vidersim {

namespace {

// getcwd with a null buffer allocates the string; when it fails, "/" stands in.
std::string currentDirectory()
{
    std::unique_ptr<char, decltype(&std::free)> directory(::getcwd(nullptr, 0), &std::free);
    return directory ? std::string(directory.get()) : std::string("/");
}

std::string absolute(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? path : joinPath(currentDirectory(), path);
}

bool resolved(const std::string& path, std::string& canonical)
{
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return false;
    }
    canonical = real.get();
    return true;
}

std::string parentOf(const std::string& canonical)
{
    const std::size_t slash = canonical.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : canonical.substr(0, slash);
}

// Splits an absolute path at its last component ("/a/b/" gives "/a" and "b").
void split(const std::string& path, std::string& parent, std::string& last)
{
    // Trailing slashes are skipped: for "/a/b/" end is 3, the slash found is 2, giving last "b"
    // and parent "/a". An empty or all-slash path gives parent "/" and an empty last.
    std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        parent = "/";
        last.clear();
        return;
    }
    const std::size_t slash = path.rfind('/', end);
    last = path.substr(slash + 1, end - slash);
    parent = slash == 0 ? std::string("/") : path.substr(0, slash);
}

// realpath resolves an existing path completely; for a missing one the parent is resolved
// recursively and the last component applied as text. "/x/missing/../y" with only /x present:
// "/x/missing" stays as joined, ".." gives "/x", and the result is "/x/y".
std::string canonicalAbsolute(const std::string& path)
{
    std::string canonical;
    if (resolved(path, canonical)) {
        return canonical;
    }
    std::string parent;
    std::string last;
    split(path, parent, last);
    if (last.empty()) {
        return "/";
    }
    const std::string base = canonicalAbsolute(parent);
    if (last == ".") {
        return base;
    }
    if (last == "..") {
        return parentOf(base);
    }
    return joinPath(base, last);
}

} // namespace

std::string canonicalPath(const std::string& path)
{
    return canonicalAbsolute(absolute(path));
}

// With followFinal false the last component is kept as written, so a final symlink names itself,
// not its target; ".", ".." and an empty last resolve fully since they cannot be such a link.
std::string canonicalPathOf(const std::string& path, bool followFinal)
{
    const std::string whole = absolute(path);
    if (followFinal) {
        return canonicalAbsolute(whole);
    }
    std::string parent;
    std::string last;
    split(whole, parent, last);
    if (last.empty() || last == "." || last == "..") {
        return canonicalAbsolute(whole);
    }
    return joinPath(canonicalAbsolute(parent), last);
}

} // namespace vidersim
