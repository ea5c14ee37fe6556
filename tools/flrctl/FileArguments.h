// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef FLRCTL_FILE_ARGUMENTS_H
#define FLRCTL_FILE_ARGUMENTS_H

// A file named by identifier on the command line: FID, and the file system
// it belongs to with --fs (by default the one recorded in the identifier).

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace flrctl {

struct FileArguments {
    std::string fid;
    std::optional<std::string> fs;

    void addTo(CLI::App* command)
    {
        command->add_option("FID", fid, "file identifier, as 'flrctl fid PATH' prints it")
            ->type_name("FID")
            ->required();
        command->add_option("--fs", fs, "file-system identifier (default: the one in FID)")->type_name("FSID");
    }
};

// Shell lines that put a file's identifier into $fid, for the help examples.
inline constexpr char kFidExample[] = "fid=$(flrctl --json fid /srv/data/a | jq -r .fid)\n  ";

} // namespace flrctl

#endif
