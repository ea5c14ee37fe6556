// SPDX-License-Identifier: LGPL-2.1-or-later
#include "Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "Connection.h"
#include "StreamIo.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace vidersim::daemon {
namespace {

// Readable once a stop was asked for; written from signal handlers too.
int stopEvent = -1;

void askToStop()
{
    const std::uint64_t one = 1;
    // Nothing to do when it fails: the counter is already non-zero.
    [[maybe_unused]] const ssize_t written = ::write(stopEvent, &one, sizeof one);
}

void onStopSignal(int) { askToStop(); }

struct Client {
    vidersim::UniqueFd fd;
    std::thread thread;
    std::atomic<bool> done{false};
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

void reapFinished(std::list<std::unique_ptr<Client>>& clients, std::mutex& mutex)
{
    std::lock_guard<std::mutex> guard(mutex);
    for (auto it = clients.begin(); it != clients.end();) {
        if ((*it)->done.load()) {
            (*it)->thread.join();
            it = clients.erase(it);
        } else {
            ++it;
        }
    }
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
    std::list<std::unique_ptr<Client>> clients;
    std::mutex clientsMutex;
    std::thread capture;
    if (model.captureDescriptor() >= 0) {
        capture = std::thread([&model] { captureLoop(model); });
    }

    while (waitReadable(listening.get())) {
        reapFinished(clients, clientsMutex);
        vidersim::UniqueFd fd(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd || !admit(fd.get())) {
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = std::move(fd);
        Client* served = client.get();
        std::lock_guard<std::mutex> guard(clientsMutex);
        try {
            client->thread = std::thread([&model, served] {
                try {
                    serveConnection(model, served->fd.get(), askToStop);
                } catch (...) {
                    // Out of memory within one command: that client's
                    // connection ends, the daemon goes on.
                }
                // The client sees the end now; the descriptor is closed
                // when the accept loop reaps this thread.
                ::shutdown(served->fd.get(), SHUT_RDWR);
                served->done.store(true);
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
