// SPDX-License-Identifier: LGPL-2.1-or-later
// What one command costs through the simulated driver, next to a bare round
// trip of the same size over the same kind of socket between two processes.
// Run under vider-sim (the command goes through the interposer to viderd):
//   vider-sim build-bench/bench/simdriver_bench

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FlrDriver.h>
#include <vider_protocol.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// FLR_GET_LAST_ERROR: a 520-byte record answered whole, and no change to the
// driver's state, so it can be repeated any number of times.
void BM_CommandThroughDaemon(benchmark::State& state)
{
    FlrDriver driver;
    int code = 0;
    bool flag = false;
    std::string text;
    for (auto _ : state) {
        driver.getLastError(&code, &text, &flag);
        benchmark::DoNotOptimize(code);
    }
}
BENCHMARK(BM_CommandThroughDaemon);

bool transfer(int fd, char* bytes, std::size_t size, bool sending)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t moved = sending ? ::send(fd, bytes + done, size - done, MSG_NOSIGNAL)
                                      : ::recv(fd, bytes + done, size - done, 0);
        if (moved <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(moved);
    }
    return true;
}

// The same bytes each way as the command above carries (a message header
// and the record), echoed by another process over a Unix stream socket.
void BM_BareStreamRoundTrip(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t echo = ::fork();
    if (echo == 0) {
        ::close(pair[0]);
        std::vector<char> buffer(size);
        while (transfer(pair[1], buffer.data(), size, false) && transfer(pair[1], buffer.data(), size, true)) {
        }
        ::_exit(0);
    }
    ::close(pair[1]);
    std::vector<char> buffer(size, 'x');
    for (auto _ : state) {
        if (!transfer(pair[0], buffer.data(), size, true) || !transfer(pair[0], buffer.data(), size, false)) {
            state.SkipWithError("echo process went away");
            break;
        }
    }
    ::close(pair[0]);
    int status = 0;
    ::waitpid(echo, &status, 0);
}
BENCHMARK(BM_BareStreamRoundTrip)->Arg(sizeof(flr_get_last_error_args) + 64);

} // namespace

BENCHMARK_MAIN();
