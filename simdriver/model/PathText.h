// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_PATH_TEXT_H
#define VIDERSIM_PATH_TEXT_H

// Absolute paths as text: the model and the capture sources compare and
// build them the same way.

#include <string>

namespace vidersim {

// "/a/b" and "c" give "/a/b/c"; "/" and "c" give "/c"; an unknown ("")
// directory gives the name alone, which lies under no absolute path.
std::string joinPath(const std::string& directory, const std::string& name);

// True when `path` is `directory` or lies below it ("/a/bc" is not below
// "/a/b"; everything absolute is below "/"). Nothing lies below "".
bool isWithin(const std::string& path, const std::string& directory);

} // namespace vidersim

#endif
