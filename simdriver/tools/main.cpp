// SPDX-License-Identifier: LGPL-2.1-or-later
// vider-sim: runs a program against the simulated /dev/vider. It starts
// viderd when none answers, sets the faults asked for, and runs the program
// with the interposer preloaded; without a program it acts on the running
// daemon (faults, status, stop).

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ClientConnection.h"
#include "FaultRule.h"
#include "Locations.h"
#include "Processes.h"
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
    const int result = wire::sendControl(fd, text, answer);
    if (result < 0) {
        std::fprintf(stderr, "vider-sim: %s: %s\n", answer.empty() ? std::strerror(-result) : answer.c_str(),
                     text.c_str());
        return result == -EINVAL ? kUsage : kFailure;
    }
    if (print) {
        std::printf("%s%s", answer.c_str(), !answer.empty() && answer.back() == '\n' ? "" : "\n");
    }
    return 0;
}

int connectOrExplain(const std::string& path)
{
    const int fd = wire::connectToDaemon(path);
    if (fd == -ENOENT) {
        std::fprintf(stderr, "vider-sim: no daemon answers on %s\n", path.c_str());
    } else if (fd < 0) {
        std::fprintf(stderr, "vider-sim: cannot reach the daemon on %s: %s\n", path.c_str(), std::strerror(-fd));
    }
    return fd;
}

// The index of PROGRAM in argv (argc when there is none).
int firstProgramArgument(int argc, char** argv)
{
    int index = 1;
    while (index < argc) {
        const std::string argument = argv[index];
        if (argument == "--") {
            return index + 1;
        }
        if (argument.empty() || argument[0] != '-') {
            return index;
        }
        const bool valueFollows = argument.find('=') == std::string::npos &&
                                  (argument == "--socket" || argument == "--capture" || argument == "--fail" ||
                                   argument == "--fault" || argument == "--record" || argument == "--replay");
        index += valueFollows ? 2 : 1;
    }
    return argc;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"vider-sim: run a program against the simulated /dev/vider (viderd)"};
    app.footer("Without PROGRAM: vider-sim [--socket PATH] --fault COMMAND=ERRNO[:COUNT|always] | --clear-faults | --status | --stop");
    std::string path;
    std::string capture = "auto";
    std::vector<std::string> fails;
    std::string fault;
    bool clearFaults = false;
    bool status = false;
    bool stop = false;
    std::vector<std::string> program;
    app.add_option("--socket", path, "the daemon's socket (default: $VIDER_SOCKET, else per user)");
    app.add_option("--capture", capture, "capture of a daemon started here")
        ->check(CLI::IsMember({"auto", "fanotify", "inotify"}));
    app.add_option("--fail", fails, "COMMAND=ERRNO[:COUNT|always]: fault while PROGRAM runs (COUNT 1 by default)")
        ->allow_extra_args(false);
    auto* faultOption = app.add_option("--fault", fault, "COMMAND=ERRNO[:COUNT|always]: set a fault now");
    auto* clearOption = app.add_flag("--clear-faults", clearFaults, "clear every fault");
    auto* statusOption = app.add_flag("--status", status, "print the daemon's state");
    auto* stopOption = app.add_flag("--stop", stop, "stop the daemon");
    tools::RecordReplayOptions recordReplay;
    tools::addRecordReplayOptions(app, recordReplay);
    // vider-sim's options end at the first argument that is not one (or at
    // "--"): everything from there on is PROGRAM's, its options included.
    const int programStart = firstProgramArgument(argc, argv);
    const int ownEnd = programStart > 1 && std::string(argv[programStart - 1]) == "--" ? programStart - 1 : programStart;
    try {
        app.parse(ownEnd, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kUsage;
    }
    program.assign(argv + programStart, argv + argc);
    if (path.empty()) {
        path = wire::defaultSocketPath();
    }
    const int actions = (faultOption->count() > 0) + (clearOption->count() > 0) + (statusOption->count() > 0) +
                        (stopOption->count() > 0);
    if (actions > 1 || (actions == 1 && (!program.empty() || !fails.empty()))) {
        std::fprintf(stderr, "vider-sim: --fault, --clear-faults, --status and --stop go alone, without PROGRAM\n");
        return kUsage;
    }
    if (actions == 0 && program.empty()) {
        std::fprintf(stderr, "vider-sim: no PROGRAM to run\n%s", app.help().c_str());
        return kUsage;
    }

    std::vector<std::string> faultTexts;
    for (const std::string& rule : fault.empty() ? fails : std::vector<std::string>{fault}) {
        std::string text;
        std::string problem;
        if (!tools::faultControlText(rule, text, problem)) {
            std::fprintf(stderr, "vider-sim: %s\n", problem.c_str());
            return kUsage;
        }
        faultTexts.push_back(text);
    }

    if (tools::recordReplayRequested(recordReplay)) {
        if (actions != 0) {
            std::fprintf(stderr, "vider-sim: --record and --replay run a PROGRAM, without --fault, --status or --stop\n");
            return kUsage;
        }
        return tools::runRecordReplay(recordReplay, faultTexts, program);
    }

    if (actions == 1) {
        const int fd = connectOrExplain(path);
        if (fd < 0) {
            return kFailure;
        }
        const vidersim::UniqueFd connection(fd);
        if (!fault.empty()) {
            return sendOne(fd, faultTexts.front(), false);
        }
        return sendOne(fd, clearFaults ? "clear-faults" : status ? "status" : "stop", status);
    }

    const std::string interposer = tools::findInterposer();
    if (interposer.empty()) {
        std::fprintf(stderr, "vider-sim: libvider-preload.so not found beside %s\n", tools::ownDirectory().c_str());
        return kFailure;
    }
    int fd = wire::connectToDaemon(path);
    if (fd == -ENOENT) {
        if (!tools::startDaemon(tools::findDaemon(), path, capture)) {
            return kFailure;
        }
        fd = wire::connectToDaemon(path);
    }
    if (fd < 0) {
        std::fprintf(stderr, "vider-sim: cannot reach the daemon on %s: %s\n", path.c_str(), std::strerror(-fd));
        return kFailure;
    }
    vidersim::UniqueFd connection(fd);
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
            sendOne(again, "clear-faults", false);
        }
    }
    return exitStatus;
}
