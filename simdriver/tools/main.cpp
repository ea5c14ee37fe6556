// SPDX-License-Identifier: LGPL-2.1-or-later
// vider-sim: runs a program against the simulated /dev/vider. It starts
// viderd when none answers, sets the faults asked for, and runs the program
// with the interposer preloaded; without a program it acts on the running
// daemon (faults, status, stop). Every argument, and whether PROGRAM can be
// run, is checked before anything is started.

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClientConnection.h"
#include "CommandLine.h"
#include "FaultRule.h"
#include "Locations.h"
#include "Processes.h"
#include "ProgramLookup.h"
#include "RecordReplay.h"
#include "SocketPath.h"
#include "UniqueFd.h"

namespace {

using namespace vidersim;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

// One control text to the daemon: 0, kUsage when the daemon refused it as
// invalid, kFailure otherwise. The daemon's answer is printed when asked.
int sendOne(int fd, const std::string& text, bool print)
{
    std::string answer;
    // A negative result is an errno. The daemon's own text is shown in preference to strerror when
    // it sent one.
    const int result = wire::sendControl(fd, text, answer);
    if (result < 0) {
        std::fprintf(stderr, "vider-sim: the daemon refused '%s': %s\n", text.c_str(),
                     answer.empty() ? std::strerror(-result) : answer.c_str());
        // -EINVAL also covers sendControl refusing an empty or oversized text before sending it.
        return result == -EINVAL ? kUsage : kFailure;
    }
    if (print) {
        // A newline is added only when the answer lacks one, so an empty answer prints a blank
        // line.
        std::printf("%s%s", answer.c_str(), !answer.empty() && answer.back() == '\n' ? "" : "\n");
    }
    return 0;
}

int connectOrExplain(const std::string& path)
{
    // On failure the negative errno is returned unchanged, after the explanation is printed.
    const int fd = wire::connectToDaemon(path);
    if (fd < 0) {
        std::fprintf(stderr, "vider-sim: %s\n", wire::unreachableReason(path, fd).c_str());
    }
    return fd;
}

// The index of PROGRAM in argv (argc when there is none).
int firstProgramArgument(int argc, char** argv)
{
    // `vider-sim --socket /s prog -x` gives 3: --socket takes /s with it. `--socket=/s prog` gives
    // 2, and flags skip one entry. A lone "-" counts as an option, and an empty argument is
    // PROGRAM.
    int index = 1;
    while (index < argc) {
        const std::string argument = argv[index];
        if (argument == "--") {
            return index + 1;
        }
        if (argument.empty() || argument[0] != '-') {
            return index;
        }
        // Only these names take the next argument as their value. The value of any other option
        // given with a space would be taken for PROGRAM.
        const bool valueFollows = argument.find('=') == std::string::npos &&
                                  (argument == "--socket" || argument == "--capture" || argument == "--fail" ||
                                   argument == "--fault" || argument == "--record" || argument == "--replay");
        index += valueFollows ? 2 : 1;
    }
    return argc;
}

// The options that act on the running daemon, as given.
std::string given(const std::vector<const char*>& names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // {"--fault", "--status", "--stop"} becomes "--fault, --status and --stop".
        list += i == 0 ? "" : i + 1 == names.size() ? " and " : ", ";
        list += names[i];
    }
    return list;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vider-sim: run a program against the simulated /dev/vider (viderd)\n"
                 "Without PROGRAM: vider-sim [--socket PATH] --fault COMMAND=ERRNO[:COUNT|always]... | --clear-faults "
                 "| --status [--json] | --stop"};
    app.name("vider-sim");
    app.set_version_flag("--version", "vider-sim " FLR_VERSION);
    app.footer("A daemon started here keeps serving later programs; stop it with vider-sim --stop. See vider-sim(1).");
    std::string path;
    std::string capture = "auto";
    std::vector<std::string> fails;
    std::vector<std::string> faults;
    bool clearFaults = false;
    bool status = false;
    bool json = false;
    bool stop = false;
    std::vector<std::string> program;
    app.add_option("--socket", path, "PATH: the daemon's socket (default: $VIDER_SOCKET, else per user)")
        ->check(tools::NotAnOption);
    app.add_option("--capture", capture, "capture of a daemon started here")
        ->check(CLI::IsMember({"auto", "fanotify", "inotify"}));
    app.add_option("--fail", fails, "COMMAND=ERRNO[:COUNT|always]: fault while PROGRAM runs (COUNT 1 by default)")
        ->allow_extra_args(false);
    auto* faultOption = app.add_option("--fault", faults, "COMMAND=ERRNO[:COUNT|always]: set a fault now")
                            ->allow_extra_args(false);
    auto* clearOption = app.add_flag("--clear-faults", clearFaults, "clear every fault");
    auto* statusOption = app.add_flag("--status", status, "print the daemon's state");
    auto* jsonOption = app.add_flag("--json", json, "with --status: one JSON object");
    auto* stopOption = app.add_flag("--stop", stop, "stop the daemon");
    jsonOption->needs(statusOption);
    tools::RecordReplayOptions recordReplay;
    tools::addRecordReplayOptions(app, recordReplay);
    // For the usage line only: PROGRAM and its arguments are cut off before
    // parsing, below.
    std::vector<std::string> shownProgram;
    // Never filled: parsing stops before PROGRAM, which is taken straight from argv below.
    app.add_option("PROGRAM", shownProgram, "the program to run, then its own arguments");
    // vider-sim's options end at the first argument that is not one (or at
    // "--"): everything from there on is PROGRAM's, its options included.
    const int programStart = firstProgramArgument(argc, argv);
    // A "--" separator is kept from CLI11. For `vider-sim --status -- x`, programStart is 3 and
    // ownEnd 2, so only "--status" is parsed.
    const int ownEnd = programStart > 1 && std::string(argv[programStart - 1]) == "--" ? programStart - 1 : programStart;
    try {
        app.parse(ownEnd, argv);
    } catch (const CLI::ParseError& error) {
        return tools::reportParseError(app, error);
    }
    // Everything from programStart on goes to PROGRAM unparsed, its own options included.
    program.assign(argv + programStart, argv + argc);

    std::vector<const char*> actions;
    // Each option's count, not its bound value, shows whether it was given, so the action list
    // holds each one at most once.
    if (faultOption->count() > 0) {
        actions.push_back("--fault");
    }
    if (clearOption->count() > 0) {
        actions.push_back("--clear-faults");
    }
    if (statusOption->count() > 0) {
        actions.push_back("--status");
    }
    if (stopOption->count() > 0) {
        actions.push_back("--stop");
    }
    if (actions.size() > 1) {
        std::fprintf(stderr, "vider-sim: %s cannot be combined: give one of them at a time\n", given(actions).c_str());
        return kUsage;
    }
    if (actions.size() == 1 && !program.empty()) {
        std::fprintf(stderr,
                     "vider-sim: %s acts on the running daemon and runs no PROGRAM (got '%s'); "
                     "to run a program, leave %s out\n",
                     actions[0], program[0].c_str(), actions[0]);
        return kUsage;
    }
    if (actions.size() == 1 && !fails.empty()) {
        std::fprintf(stderr, "vider-sim: --fail sets a fault while a PROGRAM runs; with %s, use --fault instead\n",
                     actions[0]);
        return kUsage;
    }
    if (actions.empty() && program.empty()) {
        std::fprintf(stderr, "vider-sim: no PROGRAM to run\n%s", app.help().c_str());
        return kUsage;
    }

    std::vector<std::string> faultTexts;
    // After the checks above, --fault only comes with an action and --fail only without one, so
    // one list is always empty. Every rule is converted, and any bad one refused, before anything
    // starts.
    for (const std::string& rule : faults.empty() ? fails : faults) {
        std::string text;
        std::string problem;
        if (!tools::faultControlText(rule, text, problem)) {
            std::fprintf(stderr, "vider-sim: %s\n", problem.c_str());
            return kUsage;
        }
        faultTexts.push_back(text);
    }

    // The record/replay combination is checked before PROGRAM is looked up, so a usage error (2)
    // wins over 126 or 127.
    if (tools::recordReplayRequested(recordReplay)) {
        if (!actions.empty()) {
            std::fprintf(stderr, "vider-sim: --record and --replay run a PROGRAM, without %s\n", actions[0]);
            return kUsage;
        }
        if (const int usage = tools::checkRecordReplay(recordReplay, faultTexts, program); usage != 0) {
            return usage;
        }
    }
    if (!program.empty()) {
        std::string problem;
        // 126 or 127 become vider-sim's exit status, as a shell would give.
        if (const int missing = tools::checkProgram(program[0], problem); missing != 0) {
            std::fprintf(stderr, "vider-sim: cannot run %s\n", problem.c_str());
            return missing;
        }
    }
    // Recording and replaying need neither daemon nor interposer.
    if (tools::recordReplayRequested(recordReplay)) {
        return tools::runRecordReplay(recordReplay, faultTexts, program);
    }

    // findSocketPath may hand over the connection it made while probing. With --socket given,
    // found stays -1 and a connection is made below.
    int found = -1;
    if (path.empty()) {
        path = wire::findSocketPath(&found);
    }
    vidersim::UniqueFd connection(found);

    if (actions.size() == 1) {
        if (!connection) {
            // The probe's connection is reused when there is one, so the daemon is not connected
            // to twice.
            connection.reset(connectOrExplain(path));
        }
        if (!connection) {
            return kFailure;
        }
        for (const std::string& text : faultTexts) {
            if (const int result = sendOne(connection.get(), text, false); result != 0) {
                return result;
            }
        }
        // --fault ends after its texts; otherwise exactly one of --clear-faults, --status and
        // --stop remains.
        if (!faultTexts.empty()) {
            return 0;
        }
        // The answer is printed only for --status; --json is accepted only with --status.
        return sendOne(connection.get(), clearFaults ? "clear-faults" : status ? (json ? "status json" : "status") : "stop",
                       status);
    }

    const std::string interposer = tools::findInterposer();
    if (interposer.empty()) {
        std::fprintf(stderr, "vider-sim: libvider-preload.so not found beside %s\n", tools::ownDirectory().c_str());
        return kFailure;
    }
    // Either the probe's descriptor or a new one, or a negative errno.
    int fd = connection ? connection.release() : wire::connectToDaemon(path);
    // Only -ENOENT, no daemon answering, starts one. -EACCES or an overlong path are reported
    // below instead.
    if (fd == -ENOENT) {
        pid_t daemonPid = -1;
        if (!tools::startDaemon(tools::findDaemon(), path, capture, daemonPid)) {
            return kFailure;
        }
        // The stop hint names --socket only when the daemon is not on the default path.
        const bool defaultPlace = path == wire::defaultSocketPath();
        std::fprintf(stderr,
                     "vider-sim: started viderd (pid %d) on %s; it keeps serving later programs, "
                     "stop it with: vider-sim%s%s --stop\n",
                     static_cast<int>(daemonPid), path.c_str(), defaultPlace ? "" : " --socket ",
                     defaultPlace ? "" : path.c_str());
        // The new daemon already reported that it listens, so this connect expects an answer.
        fd = wire::connectToDaemon(path);
    }
    if (fd < 0) {
        std::fprintf(stderr, "vider-sim: %s\n", wire::unreachableReason(path, fd).c_str());
        return kFailure;
    }
    // The connection now owns fd, so the early returns below close it.
    connection.reset(fd);
    for (const std::string& text : faultTexts) {
        const int result = sendOne(fd, text, false);
        if (result != 0) {
            return result;
        }
    }
    connection.reset(); // the daemon serves the program; vider-sim holds no connection meanwhile

    const int exitStatus = tools::runUnderInterposer(program, interposer, path);

    if (!faultTexts.empty()) {
        // Faults left unspent must not reach the next program. The program
        // may have stopped the daemon: nothing to clear then.
        const int again = wire::connectToDaemon(path);
        if (again >= 0) {
            const vidersim::UniqueFd clearing(again);
            // The result is ignored: the exit status stays the program's.
            sendOne(again, "clear-faults", false);
        }
    }
    return exitStatus;
}
