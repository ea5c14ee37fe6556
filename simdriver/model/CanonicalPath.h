// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_CANONICAL_PATH_H
#define VIDERSIM_CANONICAL_PATH_H

// Absolute, canonical paths (no ".", "..", repeated slashes or symbolic
// links), so that paths reported by capture can be compared with paths
// callers gave: exclusions, and the identifier index.

#include <string>

#include "PathText.h"

namespace vidersim {

// `path` made absolute (from the current directory) and canonical. Where its
// end does not exist yet, the existing part is made canonical and the rest
// appended as given.
std::string canonicalPath(const std::string& path);

// As canonicalPath, but a final symbolic link is kept unless `followFinal`.
std::string canonicalPathOf(const std::string& path, bool followFinal);

} // namespace vidersim

#endif
