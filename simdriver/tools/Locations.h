// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_LOCATIONS_H
#define VIDERSIM_LOCATIONS_H

// Where vider-sim finds its companions, relative to its own executable so
// that an installed tree works wherever it was installed: viderd beside it,
// the interposer in the library directory. The build tree's locations come
// after, for running from the build tree.

#include <string>

namespace vidersim::tools {

// The directory of this executable ("" when /proc/self/exe cannot be read).
std::string ownDirectory();

// A library vider-sim preloads: where it is installed relative to this
// executable (`installedRelative`, then lib/vider/`name` and lib64/vider/`name`
// beside bin), else in the build tree (`buildPath`); "" when none is found.
std::string findLibrary(const char* installedRelative, const char* name, const char* buildPath);

// The interposer's path; "" when none is found.
std::string findInterposer();

// The daemon's path, or "viderd" to be looked up in PATH.
std::string findDaemon();

} // namespace vidersim::tools

#endif
