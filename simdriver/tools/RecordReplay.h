// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_RECORD_REPLAY_H
#define VIDERSIM_RECORD_REPLAY_H

// vider-sim --record FILE PROGRAM: PROGRAM against the real /dev/vider, every
// command recorded; vider-sim --replay FILE PROGRAM: PROGRAM answered from a
// recording, without driver or daemon. Both preload libvider-record.so.

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace vidersim::tools {

struct RecordReplayOptions {
    std::string record;
    std::string replay;
    bool journalOnly = false;
    bool skipMismatches = false;
    bool noNames = false;
    bool force = false; // --record: overwrite an existing file
};

void addRecordReplayOptions(CLI::App& app, RecordReplayOptions& options);

// True when any of the options was given: vider-sim then records or
// replays (or refuses the combination) instead of using the daemon.
bool recordReplayRequested(const RecordReplayOptions& options);

// 0 when the options go together and with `faultTexts` and `program`;
// else 2, with the reason on standard error.
int checkRecordReplay(const RecordReplayOptions& options, const std::vector<std::string>& faultTexts,
                      const std::vector<std::string>& program);

// `faultTexts` are the --fail options as control texts (replay only).
// PROGRAM's exit status, or 1 / 2 for a failure / usage error of vider-sim.
int runRecordReplay(const RecordReplayOptions& options, const std::vector<std::string>& faultTexts,
                    const std::vector<std::string>& program);

} // namespace vidersim::tools

#endif
