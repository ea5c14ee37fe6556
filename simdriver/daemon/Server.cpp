// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Connection.h"
#include "DescriptorLimit.h"
#include "StreamIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace vidersim::daemon {
namespace {

// Readable once a stop was asked for; written from signal handlers too.
int stopEvent = -1;

// Adds one to an eventfd counter (also from a signal handler); nothing to
// do when that fails, as the counter is then non-zero already.
void signalEvent(int event)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(event, &one, sizeof one);
}

void askToStop() { signalEvent(stopEvent); }

void onStopSignal(int) { askToStop(); }

void clearEvent(int event)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t read = ::read(event, &count, sizeof count);
}

struct Client {
    vidersim::UniqueFd fd;
    std::thread thread;
    std::atomic<bool> done{false};
};

// A failed accept that trying again at once would repeat: out of
// descriptors (the daemon's or the system's), of kernel memory, or anything
// else but a client that gave up while queued or a signal. What waits in
// the listening socket's queue stays there until a connection ends,
// instead of being retried in a loop that fails the same way at once.
bool wouldFailAgain(int error)
{
    return error != EINTR && error != EAGAIN && error != EWOULDBLOCK && error != ECONNABORTED && error != EPROTO;
}

// While paused, the listening socket is tried again after this long even
// when none of the daemon's connections ended: the shortage may have been
// the system's (ENFILE, ENOMEM), which other processes relieve. One try a
// second costs nothing.
constexpr int kPausedRetryMilliseconds = 1000;

// At most one line a minute about a shortage, however often it recurs.
class ShortageReport {
public:
    void note(int error, std::size_t clients)
    {
        const auto now = std::chrono::steady_clock::now();
        if (reported_ && now - last_ < std::chrono::minutes(1)) {
            return;
        }
        reported_ = true;
        last_ = now;
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        std::fprintf(stderr,
                     "viderd: cannot accept more clients (%s) with %zu connected and a limit of %llu descriptors; "
                     "new clients wait until a connection ends\n",
                     std::strerror(error), clients, static_cast<unsigned long long>(limit.rlim_cur));
    }

private:
    bool reported_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Waits for `fd` to be readable, or for a stop. True when `fd` is readable.
bool waitReadable(int fd)
{
    pollfd watched[2] = {{fd, POLLIN, 0}, {stopEvent, POLLIN, 0}};
    while (::poll(watched, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (watched[1].revents & POLLIN) == 0 && watched[0].revents != 0;
}

bool greet(int fd, int result)
{
    wire::MessageHeader greeting = wire::makeHeader(wire::MessageType::Reply);
    greeting.result = result;
    return wire::sendMessage(fd, greeting, nullptr, nullptr) == 0;
}

// Served only when the peer runs as this daemon's user: another user's
// commands would reach this user's files.
bool admit(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    if (peer.uid != ::geteuid()) {
        std::fprintf(stderr, "viderd: refused a client of uid %u (pid %d)\n", static_cast<unsigned>(peer.uid),
                     static_cast<int>(peer.pid));
        greet(fd, -EACCES);
        return false;
    }
    return greet(fd, 0);
}

void captureLoop(DriverModel& model)
{
    for (;;) {
        const int fd = model.captureDescriptor();
        if (fd < 0 || !waitReadable(fd)) {
            return;
        }
        model.collectChanges();
    }
}

// Joins the threads of connections that ended and closes their
// descriptors: how many.
std::size_t reapFinished(std::list<std::unique_ptr<Client>>& clients, std::mutex& mutex)
{
    std::lock_guard<std::mutex> guard(mutex);
    std::size_t reaped = 0;
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = clients.erase(it);
            ++reaped;
        } else {
            ++it;
        }
    }
    return reaped;
}

} // namespace

bool installStopSignals()
{
    stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopEvent < 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0 &&
           ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

int runServer(DriverModel& model, int listenFd, const std::string& socketPath)
{
    const vidersim::UniqueFd listening(listenFd);
    raiseDescriptorLimit();
    // Readable once a connection thread has finished: its thread is joined
    // and its descriptor closed at once, not when the next client comes.
    const vidersim::UniqueFd ended(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!ended) {
        std::fprintf(stderr, "viderd: cannot make an event descriptor: %s\n", std::strerror(errno));
        ::unlink(socketPath.c_str());
        return 1;
    }
    std::list<std::unique_ptr<Client>> clients;
    std::mutex clientsMutex;
    std::thread capture;
    if (model.captureDescriptor() >= 0) {
        capture = std::thread([&model] { captureLoop(model); });
    }

    bool paused = false; // out of resources: the listening socket is not watched
    ShortageReport shortage;
    for (;;) {
        pollfd watched[3] = {
            {paused ? -1 : listening.get(), POLLIN, 0}, {stopEvent, POLLIN, 0}, {ended.get(), POLLIN, 0}};
        const int ready = ::poll(watched, 3, paused ? kPausedRetryMilliseconds : -1);
        if (ready < 0 && errno != EINTR) {
            std::fprintf(stderr, "viderd: poll: %s\n", std::strerror(errno));
            break;
        }
        if (ready < 0) {
            continue;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            break;
        }
        if ((watched[2].revents & POLLIN) != 0) {
            clearEvent(ended.get());
            if (reapFinished(clients, clientsMutex) > 0) {
                paused = false;
            }
        }
        if (ready == 0) {
            paused = false; // the retry after a pause
            continue;
        }
        if (paused || watched[0].revents == 0) {
            continue;
        }
        vidersim::UniqueFd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (wouldFailAgain(errno)) {
                shortage.note(errno, clients.size());
                paused = true;
            }
            continue;
        }
        if (!admit(fd.get())) {
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = std::move(fd);
        Client* served = client.get();
        const int endedEvent = ended.get();
        std::lock_guard<std::mutex> guard(clientsMutex);
        try {
            client->thread = std::thread([&model, served, endedEvent] {
                try {
                    serveConnection(model, served->fd.get(), askToStop);
                } catch (...) {
                    // Out of memory within one command: that client's
                    // connection ends, the daemon goes on.
                }
                // The client sees the end now; the descriptor is closed
                // when the accept loop reaps this thread, which it is told to.
                ::shutdown(served->fd.get(), SHUT_RDWR);
                served->done.store(true);
                signalEvent(endedEvent);
            });
        } catch (...) {
            continue; // no thread to serve it: the connection closes
        }
        clients.push_back(std::move(client));
    }

    std::fprintf(stderr, "viderd: stopping\n");
    {
        // Wakes every connection thread, wherever it waits; descriptors
        // are closed only once their thread is joined.
        std::lock_guard<std::mutex> guard(clientsMutex);
        for (const auto& client : clients) {
            ::shutdown(client->fd.get(), SHUT_RDWR);
        }
    }
    for (const auto& client : clients) {
        client->thread.join();
    }
    clients.clear();
    if (capture.joinable()) {
        capture.join();
    }
    ::unlink(socketPath.c_str());
    std::fprintf(stderr, "viderd: stopped\n");
    return 0;
}

} // namespace vidersim::daemon
