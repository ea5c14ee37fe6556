// SPDX-License-Identifier: LGPL-2.1-or-later
#include "PathText.h"

namespace vidersim {

std::string joinPath(const std::string& directory, const std::string& name)
{
    // An empty directory gives the name alone, and a trailing '/' (as in "/") avoids a doubled
    // slash.
    if (directory.empty() || directory.back() == '/') {
        return directory + name;
    }
    return directory + "/" + name;
}

bool isWithin(const std::string& path, const std::string& directory)
{
    if (directory.empty() || path.compare(0, directory.size(), directory) != 0) {
        return false;
    }
    // The prefix match alone would accept "/a/bc" for "/a/b"; the path must end there, or continue
    // with '/', or the directory must itself end in '/'.
    return path.size() == directory.size() || directory.back() == '/' || path[directory.size()] == '/';
}

} // namespace vidersim
