// SPDX-License-Identifier: LGPL-2.1-or-later
#include "RecordReplay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommandLine.h"
#include "Locations.h"
#include "Processes.h"
#include "RecordingFormat.h"
#include "RecordingReader.h"
#include "ReplayState.h"
#include "UniqueFd.h"

namespace vidersim::tools {
namespace {

constexpr int kFailure = 1;
constexpr int kUsage = 2;

std::string findRecorder()
{
    // An empty result means the recorder was not found, which runRecordReplay reports before
    // anything runs.
    return findLibrary(VIDERSIM_INSTALLED_RECORDER, "libvider-record.so", VIDERSIM_BUILD_RECORDER);
}

// Runs PROGRAM with the recorder first in LD_PRELOAD: it must see the
// program's /dev/vider before any other interposer already preloaded (the
// daemon's, when a recording is made against the simulated driver, which
// then answers the recorder's own commands).
int runRecorded(const std::vector<std::string>& arguments, const std::string& recorder)
{
    // An empty socket path leaves VIDER_SOCKET unset, since neither recording nor replaying uses
    // the daemon.
    return runPreloaded(arguments, recorder, PreloadPlace::First, "");
}

std::string absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath needs the file to exist; both callers call this after opening the file. When it
    // fails, the path is passed on as given. An absolute path lets each of the program's processes
    // find the file whatever its working directory.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

// The recording's size now; -1 when it cannot be examined.
off_t sizeOf(int fd)
{
    struct stat status {};
    // record compares this with the header's size to tell whether the program's processes appended
    // anything.
    return ::fstat(fd, &status) == 0 ? status.st_size : -1;
}

int record(const RecordReplayOptions& options, const std::vector<std::string>& program, const std::string& recorder)
{
    // The header first, so that the file is a recording even when the
    // program never opens the device; the program's processes append. An
    // existing file is someone's: replaced only when asked.
    const int exclusive = options.force ? O_TRUNC : O_EXCL;
    // Without --force, O_EXCL makes open fail on an existing file. With --force, O_TRUNC empties
    // it instead. O_CLOEXEC keeps this descriptor out of the program.
    const UniqueFd fd(::open(options.record.c_str(), O_WRONLY | O_CREAT | exclusive | O_CLOEXEC, 0600));
    // Only EEXIST gets this advice; any other open failure falls through to the generic message
    // below, with errno still from open.
    if (!fd && errno == EEXIST) {
        std::fprintf(stderr, "vider-sim: %s exists; give --force to replace it, or record to another file\n",
                     options.record.c_str());
        return kFailure;
    }
    const replay::FileHeader header = replay::makeFileHeader(options.noNames ? replay::kNamesReplaced : 0);
    // Runs only once the file was opened by this call, so a file refused with EEXIST is never
    // unlinked.
    const auto removeWritten = [&] { ::unlink(options.record.c_str()); };
    // A short write counts as a failure, like an error: a partial header would not make a valid
    // recording.
    if (!fd || ::write(fd.get(), &header, sizeof header) != static_cast<ssize_t>(sizeof header)) {
        std::fprintf(stderr, "vider-sim: cannot write %s: %s\n", options.record.c_str(), std::strerror(errno));
        if (fd) {
            removeWritten();
        }
        return kFailure;
    }
    ::unsetenv("VIDER_REPLAY");
    // The absolute path is exported because the program may change directory before its processes
    // open the file.
    if (::setenv("VIDER_RECORD", absolute(options.record).c_str(), 1) != 0 ||
        ::setenv("VIDER_RECORD_NO_NAMES", options.noNames ? "1" : "0", 1) != 0) {
        std::perror("vider-sim: setenv");
        removeWritten();
        return kFailure;
    }
    // fd stays open across the run so that its size can be read afterwards.
    const int status = runRecorded(program, recorder);
    // A program that failed without a single command recorded (no driver to
    // open, or it could not start): the file would hold a header only.
    if (status != 0 && sizeOf(fd.get()) == static_cast<off_t>(sizeof header)) {
        removeWritten();
        std::fprintf(stderr,
                     "vider-sim: nothing was recorded (is there a driver at /dev/vider?); %s removed\n",
                     options.record.c_str());
    }
    return status;
}

int replay(const RecordReplayOptions& options, const std::vector<std::string>& faultTexts,
           const std::vector<std::string>& program, const std::string& recorder)
{
    replay::Recording recording;
    std::string problem;
    if (!replay::readRecording(options.replay, recording, problem)) {
        std::fprintf(stderr, "vider-sim: cannot replay %s\n", problem.c_str());
        return kFailure;
    }
    // A torn last record is reported, not refused; commands.size() counts only the complete
    // records.
    if (recording.tornOffset != 0) {
        std::fprintf(stderr, "vider-sim: %s: the last record (offset %llu) was cut short; replaying the %zu before it\n",
                     options.replay.c_str(), static_cast<unsigned long long>(recording.tornOffset),
                     recording.commands.size());
    }
    std::string faults;
    // Each text ends with ';': {"a", "b"} becomes "a;b;", and no faults give an empty string.
    for (const std::string& text : faultTexts) {
        faults += text + ";";
    }
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string state = std::string(directory != nullptr && *directory != '\0' ? directory : "/tmp") +
                        "/vider-replay.XXXXXX";
    // mkstemp rewrites the XXXXXX inside `state` in place, so `state` then holds the real name
    // used for VIDER_REPLAY_STATE and the unlink.
    const UniqueFd stateFd(::mkstemp(state.data()));
    if (!stateFd) {
        std::fprintf(stderr, "vider-sim: cannot make the replay's state file: %s\n", std::strerror(errno));
        return kFailure;
    }
    ::unsetenv("VIDER_RECORD");
    // The && chain stops at the first failing setenv; the program then does not run and the status
    // is kFailure.
    const bool set = ::setenv("VIDER_REPLAY", absolute(options.replay).c_str(), 1) == 0 &&
                     ::setenv("VIDER_REPLAY_MODE", options.journalOnly ? "journal-only" : "all", 1) == 0 &&
                     ::setenv("VIDER_REPLAY_SKIP_MISMATCHES", options.skipMismatches ? "1" : "0", 1) == 0 &&
                     ::setenv("VIDER_REPLAY_FAULTS", faults.c_str(), 1) == 0 &&
                     ::setenv("VIDER_REPLAY_STATE", state.c_str(), 1) == 0;
    const int status = set ? runRecorded(program, recorder) : kFailure;
    // The counts are read even when the program did not run. The state file is removed whatever
    // the status.
    const replay::ReplayCounts counts = replay::readReplayCounts(state);
    ::unlink(state.c_str());
    if (counts.mismatches > 0) {
        std::fprintf(stderr, "vider-sim: %u command%s differed from the recording\n", counts.mismatches,
                     counts.mismatches == 1 ? "" : "s");
    }
    // Differing commands are reported but do not change the exit status, which stays the
    // program's.
    return status;
}

} // namespace

void addRecordReplayOptions(CLI::App& app, RecordReplayOptions& options)
{
    app.add_option("--record", options.record, "FILE: run PROGRAM against the real /dev/vider, recording every command")
        ->check(NotAnOption);
    app.add_option("--replay", options.replay, "FILE: run PROGRAM answered from a recording, without driver or daemon")
        ->check(NotAnOption);
    app.add_flag("--journal-only", options.journalOnly,
                 "with --replay: serve only the recorded journal entries, to any sequence of reads");
    app.add_flag("--skip-mismatches", options.skipMismatches,
                 "with --replay: skip recorded commands up to the next match instead of refusing");
    app.add_flag("--no-names", options.noNames,
                 "with --record: file names and texts as placeholders of the same length");
    app.add_flag("--force", options.force, "with --record: replace an existing FILE");
}

bool recordReplayRequested(const RecordReplayOptions& options)
{
    // The flags that only qualify --record or --replay count too, so that checkRecordReplay can
    // refuse them when given alone.
    return !options.record.empty() || !options.replay.empty() || options.journalOnly || options.skipMismatches ||
           options.noNames || options.force;
}

int checkRecordReplay(const RecordReplayOptions& options, const std::vector<std::string>& faultTexts,
                      const std::vector<std::string>& program)
{
    const char* problem = nullptr;
    // The first matching case decides the message: --record and --replay together are reported
    // before any misplaced flag.
    if (!options.record.empty() && !options.replay.empty()) {
        problem = "--record and --replay go one at a time";
    } else if (options.record.empty() && options.replay.empty()) {
        problem = "--journal-only, --skip-mismatches, --no-names and --force go with --record or --replay";
    } else if (!options.record.empty() && (options.journalOnly || options.skipMismatches || !faultTexts.empty())) {
        problem = "--journal-only, --skip-mismatches and --fail go with --replay";
    } else if (!options.replay.empty() && (options.noNames || options.force)) {
        problem = "--no-names and --force go with --record";
    } else if (program.empty()) {
        problem = "--record and --replay need a PROGRAM to run";
    }
    if (problem != nullptr) {
        std::fprintf(stderr, "vider-sim: %s\n", problem);
        return kUsage;
    }
    return 0;
}

int runRecordReplay(const RecordReplayOptions& options, const std::vector<std::string>& faultTexts,
                    const std::vector<std::string>& program)
{
    if (const int usage = checkRecordReplay(options, faultTexts, program); usage != 0) {
        return usage;
    }
    // The recorder is looked up only after the options passed the check, so a usage error wins
    // over a missing library.
    const std::string recorder = findRecorder();
    if (recorder.empty()) {
        std::fprintf(stderr, "vider-sim: libvider-record.so not found beside %s\n", ownDirectory().c_str());
        return kFailure;
    }
    // After the check, exactly one of record and replay is set.
    return options.record.empty() ? replay(options, faultTexts, program, recorder)
                                  : record(options, program, recorder);
}

} // namespace vidersim::tools
