// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_TEMP_TREE_H
#define VIDERSIM_TESTS_TEMP_TREE_H

// A fresh directory for one test's real changes, removed with everything in
// it afterwards: under /dev/shm when that is a tmpfs (memory, and a file
// system few other programs write to), else under TMPDIR or /tmp.

#include <string>

namespace vidersim::test {

class TempTree {
public:
    TempTree();
    ~TempTree();
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // Empty when the directory could not be made.
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const;

private:
    std::string root_;
};

// Removes `path` and everything below it; false when anything stayed.
bool removeTree(const std::string& path);

} // namespace vidersim::test

#endif
