// SPDX-License-Identifier: LGPL-2.1-or-later
// viderd: the simulated /dev/vider driver as a daemon. It owns one driver
// model, shared by every program run under the interposer, and captures the
// real changes on the file systems it is asked to capture.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "CaptureSource.h"
#include "ClientConnection.h"
#include "CommandLine.h"
#include "ControlCommands.h"
#include "Detach.h"
#include "DriverModel.h"
#include "ListeningSocket.h"
#include "Server.h"
#include "SocketPath.h"
#include "UniqueFd.h"

namespace {

using namespace vidersim;

// With "fanotify" or "inotify" only that mechanism is tried; any other mode ("auto" is the only
// other one the command line admits) tries fanotify first and falls back to inotify. The make
// functions leave a negated errno in `error`, hence strerror(-error). A null result means no
// capture at all, and serve() exits with 1.
std::unique_ptr<CaptureSource> chooseCapture(const std::string& mode)
{
    int error = 0;
    if (mode == "fanotify") {
        auto capture = makeFanotifyCapture(error);
        if (!capture) {
            std::fprintf(stderr, "viderd: fanotify capture unavailable: %s\n", std::strerror(-error));
        }
        return capture;
    }
    if (mode == "inotify") {
        auto capture = makeInotifyCapture(error);
        if (!capture) {
            std::fprintf(stderr, "viderd: inotify capture unavailable: %s\n", std::strerror(-error));
        }
        return capture;
    }
    auto capture = makeFanotifyCapture(error);
    if (capture) {
        std::fprintf(stderr, "viderd: capture by fanotify (whole file systems)\n");
        return capture;
    }
    // EPERM gets the hint because whole-file-system fanotify needs CAP_SYS_ADMIN; the reason is
    // printed either way before inotify is tried.
    std::fprintf(stderr, "viderd: fanotify unavailable (%s%s); capture by inotify\n", std::strerror(-error),
                 error == -EPERM ? ", needs CAP_SYS_ADMIN" : "");
    capture = makeInotifyCapture(error);
    if (!capture) {
        std::fprintf(stderr, "viderd: inotify capture unavailable: %s\n", std::strerror(-error));
    }
    return capture;
}

// --status and --stop: clients of the running daemon.
int control(const std::string& path, const std::string& text)
{
    // A negative result from connectToDaemon goes to unreachableReason, which turns it into the
    // message printed.
    const int fd = wire::connectToDaemon(path);
    if (fd < 0) {
        std::fprintf(stderr, "viderd: %s\n", wire::unreachableReason(path, fd).c_str());
        return 1;
    }
    const vidersim::UniqueFd connection(fd);
    std::string answer;
    const int result = wire::sendControl(fd, text, answer);
    // A negative result is a negated errno; the daemon's own answer text, when there is one,
    // follows it in the message.
    if (result < 0) {
        std::fprintf(stderr, "viderd: the daemon on %s refused %s: %s%s%s\n", path.c_str(), text.c_str(),
                     std::strerror(-result), answer.empty() ? "" : ": ", answer.c_str());
        return 1;
    }
    // For stop, the wait has two stages: first until the daemon closes this connection (up to 100
    // polls of 100 ms, about 10 s), then until the socket file is gone (up to 100 checks 20 ms
    // apart, about 2 s). The success line is printed even when a wait runs out.
    if (text == "stop") {
        // Gone once it closes every connection; the socket goes last.
        pollfd closed{fd, POLLIN, 0};
        char byte = 0;
        for (int waited = 0; waited < 100; ++waited) {
            // Readable plus recv giving 0 or an error means the daemon closed its end; a byte that
            // does arrive is read, dropped, and the wait goes on.
            if (::poll(&closed, 1, 100) > 0 && ::recv(fd, &byte, 1, 0) <= 0) {
                break;
            }
        }
        struct stat gone {};
        // lstat fails once runServer has unlinked the socket, which it does after joining every
        // thread.
        for (int waited = 0; waited < 100 && ::lstat(path.c_str(), &gone) == 0; ++waited) {
            ::usleep(20 * 1000);
        }
        std::printf("viderd: stopped the daemon on %s\n", path.c_str());
        return 0;
    }
    // A newline is added only when the answer lacks one, so an empty answer prints a single blank
    // line.
    std::printf("%s%s", answer.c_str(), !answer.empty() && answer.back() == '\n' ? "" : "\n");
    return 0;
}

// A daemon of this user already answering at another of its locations:
// one user, one daemon (and one journal).
bool anotherDaemonAnswers(const std::string& path)
{
    // `path` itself is skipped by giving it -ENOENT instead of connecting; a connection that
    // succeeds is closed at once, as only its success matters.
    for (const std::string& other : wire::userSocketPaths()) {
        const int fd = other == path ? -ENOENT : wire::connectToDaemon(other);
        if (fd >= 0) {
            ::close(fd);
            std::fprintf(stderr, "viderd: your daemon already answers on %s; stop it first (viderd --stop)\n",
                         other.c_str());
            return true;
        }
    }
    return false;
}

// The capture and model are built before listening, so a capture failure leaves no socket behind;
// signal handlers are installed after detach, in the process that runs the server.
int serve(const std::string& path, const std::string& mode, std::size_t journalLimit, bool detached)
{
    std::unique_ptr<CaptureSource> capture = chooseCapture(mode);
    if (!capture) {
        return 1;
    }
    ModelOptions options;
    options.journalLimit = journalLimit;
    auto model = std::make_unique<DriverModel>(std::move(capture), options);
    std::string problem;
    const int listening = daemon::listenOn(path, problem);
    if (listening < 0) {
        std::fprintf(stderr, "viderd: %s\n", problem.c_str());
        return 1;
    }
    daemon::setListeningPath(path);
    // A lambda because the pid differs: the daemon's pid as seen from the front process when
    // detached, getpid() otherwise.
    const auto ready = [&](pid_t pid) {
        return "viderd: listening on " + path + " (capture: " + model->captureMechanism() + ", pid " +
               std::to_string(pid) + ")\n";
    };
    if (detached) {
        bool failed = false;
        pid_t daemonPid = -1;
        // detach returns true in the process that goes on serving; false in the front process,
        // which reports a failure or prints the ready line and leaves through _Exit, unwinding
        // nothing, so the model and capture here are not destroyed.
        if (!daemon::detach(failed, daemonPid)) {
            ::close(listening);
            if (failed) {
                std::fprintf(stderr, "viderd: could not detach\n");
                return 1;
            }
            std::fputs(ready(daemonPid).c_str(), stdout);
            std::fflush(stdout);
            // The daemon owns the socket and the model now.
            std::_Exit(0);
        }
    }
    // On failure the socket is closed and its path unlinked, as runServer does on stop.
    if (!daemon::installStopSignals()) {
        std::fprintf(stderr, "viderd: cannot install signal handlers: %s\n", std::strerror(errno));
        ::close(listening);
        ::unlink(path.c_str());
        return 1;
    }
    std::fprintf(stderr, "viderd: started (pid %d)\n", static_cast<int>(::getpid()));
    // When detached, the front process has already printed the ready line.
    if (!detached) {
        std::fputs(ready(::getpid()).c_str(), stdout);
        std::fflush(stdout);
    }
    // runServer owns `listening` from here; the model stays alive in this frame until it returns.
    return daemon::runServer(*model, listening, path);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{"viderd: the simulated /dev/vider driver, shared by programs run under vider-sim"};
    app.name("viderd");
    app.set_version_flag("--version", "viderd " FLR_VERSION);
    app.footer("Socket: $VIDER_SOCKET, else /run/vider/viderd.sock for root, /run/user/UID/vider/viderd.sock\n"
               "when the system made that directory, else /tmp/vider-UID/viderd.sock. See viderd(8).");
    std::string path;
    std::string mode = "auto";
    std::string journalLimitText;
    bool detached = false;
    bool stop = false;
    bool status = false;
    bool json = false;
    app.add_option("--socket", path, "PATH: socket to listen on (default: $VIDER_SOCKET, else per user)")
        ->check(tools::NotAnOption);
    app.add_option("--capture", mode, "how changes are captured")
        ->check(CLI::IsMember({"auto", "fanotify", "inotify"}));
    app.add_option("--journal-limit", journalLimitText,
                   "BYTES: what the journal's entries may hold, " + tools::journalLimitRange() +
                       " (default 67108864, 64 MiB)");
    app.add_flag("--detach", detached, "run in the background once listening");
    auto* stopFlag = app.add_flag("--stop", stop, "stop the running daemon");
    auto* statusFlag = app.add_flag("--status", status, "print the running daemon's state");
    auto* jsonFlag = app.add_flag("--json", json, "with --status: one JSON object");
    // --stop and --status exclude each other; --json is accepted only with --status.
    stopFlag->excludes(statusFlag);
    jsonFlag->needs(statusFlag);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return tools::reportParseError(app, error);
    }
    // Without --journal-limit the model's default is kept; parseJournalLimit rejects values out of
    // range with status 2.
    std::size_t journalLimit = ModelOptions{}.journalLimit;
    if (!journalLimitText.empty()) {
        std::string problem;
        if (!tools::parseJournalLimit(journalLimitText, journalLimit, problem)) {
            std::fprintf(stderr, "viderd: %s\n", problem.c_str());
            return 2;
        }
    }
    // Taken before `path` gets a default, since afterwards it is never empty.
    const bool chosen = !path.empty() || wire::socketPathChosen();
    if (stop || status) {
        // Control commands look for a running daemon's socket (findSocketPath) rather than the
        // default place to listen on.
        if (path.empty()) {
            path = wire::findSocketPath();
        }
        return control(path, stop ? "stop" : json ? "status json" : "status");
    }
    if (path.empty()) {
        path = wire::defaultSocketPath();
    }
    // Only a path the user did not choose is checked against the user's other daemon locations.
    if (!chosen && anotherDaemonAnswers(path)) {
        return 1;
    }
    // An exception from serve, such as one thrown while building the model, ends with its message
    // and status 1.
    try {
        return serve(path, mode, journalLimit, detached);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "viderd: %s\n", error.what());
        return 1;
    }
}
