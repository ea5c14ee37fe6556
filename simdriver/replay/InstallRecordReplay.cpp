// SPDX-License-Identifier: LGPL-2.1-or-later
// libvider-record.so: the interposer of `vider-sim --record` and
// `vider-sim --replay`. At load, before the program's own code runs, it
// installs behind the interposed /dev/vider the device its environment asks
// for: VIDER_RECORD=FILE records against the real driver, VIDER_REPLAY=FILE
// answers from a recording. Without either (or with a file that cannot be
// used, said on standard error) the node is absent: opens fail with ENOENT.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "JournalOnlyDevice.h"
#include "RecordingDevice.h"
#include "RecordingReader.h"
#include "ReplayDevice.h"
#include "ReplaySettings.h"

namespace vidersim::replay {
namespace {

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The device's lock is held across fork, so that a child never starts with
// it taken by a thread it does not have.
ReplayDevice* replay = nullptr;
JournalOnlyDevice* journalOnly = nullptr;

void prepareFork()
{
    if (replay != nullptr) {
        replay->beforeFork();
    }
    if (journalOnly != nullptr) {
        journalOnly->beforeFork();
    }
}

void afterFork()
{
    if (replay != nullptr) {
        replay->afterFork();
    }
    if (journalOnly != nullptr) {
        journalOnly->afterFork();
    }
}

void installRecorder(const std::string& path)
{
    const bool replaceNames = environment("VIDER_RECORD_NO_NAMES") == "1";
    RecordingWriter writer;
    std::string problem;
    if (!writer.open(path, replaceNames ? kNamesReplaced : 0, problem)) {
        std::fprintf(stderr, "vider-sim: cannot record: %s\n", problem.c_str());
        return;
    }
    // The file says whether names are replaced: a file begun by vider-sim
    // with --no-names keeps every process's records free of them.
    const bool fileReplaces = (writer.fileFlags() & kNamesReplaced) != 0;
    flrsim::DeviceNode::install(std::make_shared<RecordingDevice>(std::move(writer), fileReplaces));
}

void installReplayer(const std::string& path)
{
    ReplaySettings settings;
    settings.recording = path;
    settings.journalOnly = environment("VIDER_REPLAY_MODE") == "journal-only";
    settings.skipMismatches = environment("VIDER_REPLAY_SKIP_MISMATCHES") == "1";
    settings.faults = environment("VIDER_REPLAY_FAULTS");
    settings.statePath = environment("VIDER_REPLAY_STATE");
    Recording recording;
    ReplayFaults faults;
    std::string problem;
    if (!readRecording(path, recording, problem) || !faults.parse(settings.faults, problem)) {
        std::fprintf(stderr, "vider-sim: cannot replay: %s\n", problem.c_str());
        return;
    }
    if (settings.journalOnly) {
        auto device = std::make_shared<JournalOnlyDevice>(recording, std::move(faults));
        journalOnly = device.get();
        flrsim::DeviceNode::install(std::move(device));
    } else {
        auto device = std::make_shared<ReplayDevice>(std::move(settings), std::move(recording), std::move(faults));
        replay = device.get();
        flrsim::DeviceNode::install(std::move(device));
    }
    ::pthread_atfork(prepareFork, afterFork, afterFork);
}

__attribute__((constructor)) void installRecordOrReplay()
{
    try {
        if (const std::string path = environment("VIDER_RECORD"); !path.empty()) {
            installRecorder(path);
        } else if (const std::string recording = environment("VIDER_REPLAY"); !recording.empty()) {
            installReplayer(recording);
        }
    } catch (...) {
        std::fprintf(stderr, "vider-sim: out of memory while loading the interposer\n");
    }
}

} // namespace
} // namespace vidersim::replay
