// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ProgramLookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vidersim::tools {
namespace {

// Shell-style statuses: 127 when nothing is found at all, 126 when a file is there but cannot be
// run; checkProgram hands these back as vider-sim's own exit status.
constexpr int kNotFound = 127;
constexpr int kNotExecutable = 126;

// 0 for an executable regular file, else why not.
int examine(const std::string& path, std::string& problem)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        problem = path + ": " + std::strerror(errno);
        // Only ENOENT and ENOTDIR mean nothing is there (127); any other stat error, such as
        // EACCES on a directory along the way, counts as found but unusable (126).
        return errno == ENOENT || errno == ENOTDIR ? kNotFound : kNotExecutable;
    }
    if (S_ISDIR(status.st_mode)) {
        problem = path + ": is a directory";
        return kNotExecutable;
    }
    if (::access(path.c_str(), X_OK) != 0) {
        problem = path + ": " + std::strerror(errno);
        return kNotExecutable;
    }
    return 0;
}

} // namespace

int checkProgram(const std::string& program, std::string& problem)
{
    if (program.empty()) {
        problem = "an empty PROGRAM name";
        return kNotFound;
    }
    if (program.find('/') != std::string::npos) {
        return examine(program, problem);
    }
    const char* variable = std::getenv("PATH");
    // execvp's own search path when PATH is not set.
    const std::string path = variable != nullptr ? variable : "/bin:/usr/bin";
    int found = kNotFound;
    std::string firstProblem;
    // `<=` lets a trailing colon yield one more empty entry, and each empty entry means the
    // current directory: "/bin::/usr/bin" searches /bin, then ., then /usr/bin.
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const std::string directory = end == start ? "." : path.substr(start, end - start);
        std::string why;
        const int status = examine(directory + "/" + program, why);
        if (status == 0) {
            return 0;
        }
        // The first unusable hit is kept for the message, but the search goes on, so a later
        // executable one still returns 0.
        if (status == kNotExecutable && found == kNotFound) {
            found = kNotExecutable;
            firstProblem = why;
        }
        start = end + 1;
    }
    problem = found == kNotFound ? program + ": command not found in PATH" : firstProblem;
    return found;
}

} // namespace vidersim::tools
