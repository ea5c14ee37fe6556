// SPDX-License-Identifier: LGPL-2.1-or-later
// Starting and stopping detail statistics for one file.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "CommandHandlers.h"
#include "FileLookup.h"

namespace vidersim {

// Statistics start only for a file that exists, and only once at a time.
int startDetailStat(ModelState& model, void* record, CommandCall& call)
{
    const auto& args = *static_cast<const flr_start_detail_stat_args*>(record);
    FileSystem* fileSystem = model.fileSystems.find(args.fs_id);
    if (fileSystem == nullptr) {
        return call.refuse(ENOENT, "no file system %llu is known", static_cast<unsigned long long>(args.fs_id));
    }
    UniqueFd found;
    // Proves the file exists by looking it up through the file system's descriptor and the
    // identifier index; any refusal from findFile is passed on with the reason it set.
    if (const int error = findFile(fileSystem->descriptor.get(), args.fid, model.index, found, call); error != 0) {
        return error;
    }
    // Checked after the lookup, so a missing file answers its lookup error rather than EBUSY.
    if (model.details.running(args.fs_id, args.fid)) {
        return call.refuse(EBUSY, "statistics for the file are already running");
    }
    model.details.start(args.fs_id, args.fid);
    return 0;
}

int stopDetailStat(ModelState& model, void* record, CommandCall& call)
{
    auto& args = *static_cast<flr_stop_detail_stat_args*>(record);
    DetailStatistics::Counts counts;
    // stop removes the file's record, so a second stop for the same file answers EINVAL.
    if (!model.details.stop(args.fs_id, args.fid, counts)) {
        return call.refuse(EINVAL, "statistics were not started for the file");
    }
    args.value64 = counts.bytes;
    // Capped at the largest __s32 so the signed field never turns negative: 3000000000 writes
    // report 2147483647.
    args.value32 = static_cast<__s32>(
        std::min<std::uint32_t>(counts.writes, static_cast<std::uint32_t>(std::numeric_limits<__s32>::max())));
    return 0;
}

} // namespace vidersim
