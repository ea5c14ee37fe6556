// SPDX-License-Identifier: LGPL-2.1-or-later
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace vidersim::test {

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::pair<std::string, std::string>>& environment, bool input,
                           bool errors)
{
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    // When a pipe cannot be made, the constructor returns with no child: `pid_` stays -1, so
    // `wait` returns -1, and `output_` stays -1, so `fill` returns false.
    if (::pipe2(out, O_CLOEXEC) != 0 || (input && ::pipe2(in, O_CLOEXEC) != 0)) {
        return;
    }
    // `execv` wants non-const `char*`, so the arguments are copied into strings that outlive the
    // call, and `argv` points into that copy, ending with the null it requires.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (std::string& argument : copy) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    // Only the child runs this branch, so `setenv` changes the child's environment alone; the
    // `dup2` copies lack `O_CLOEXEC` and survive `execv`, while the original pipe ends close on
    // exec.
    if (pid_ == 0) {
        for (const auto& [name, value] : environment) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::dup2(out[1], STDOUT_FILENO);
        if (errors) {
            ::dup2(out[1], STDERR_FILENO);
        }
        if (input) {
            ::dup2(in[0], STDIN_FILENO);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    output_ = out[0];
    if (input) {
        ::close(in[0]);
        input_ = in[1];
    }
}

ChildProcess::~ChildProcess()
{
    // Only a child not yet reaped is killed, so a reused pid is never signalled.
    if (pid_ > 0 && status_ < 0) {
        stop(SIGKILL);
    }
    if (output_ >= 0) {
        ::close(output_);
    }
    if (input_ >= 0) {
        ::close(input_);
    }
}

bool ChildProcess::fill(int seconds)
{
    pollfd readable{output_, POLLIN, 0};
    // False on timeout, poll error or no descriptor; `read` returning 0 (end of output) also
    // yields false below.
    if (output_ < 0 || ::poll(&readable, 1, seconds * 1000) <= 0) {
        return false;
    }
    char bytes[4096];
    const ssize_t got = ::read(output_, bytes, sizeof bytes);
    if (got <= 0) {
        return false;
    }
    buffered_.append(bytes, static_cast<std::size_t>(got));
    return true;
}

std::string ChildProcess::readLine(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The deadline is checked only between reads, and each `fill` may wait up to the full
    // `seconds`.
    while (buffered_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        if (!fill(seconds)) {
            break;
        }
    }
    const std::size_t end = buffered_.find('\n');
    // A last line without a newline stays buffered, and "" is returned.
    if (end == std::string::npos) {
        return "";
    }
    std::string line = buffered_.substr(0, end);
    buffered_.erase(0, end + 1);
    return line;
}

std::string ChildProcess::readAll(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline && fill(seconds)) {
    }
    // Returns whatever was buffered, including leftovers from `readLine`, and empties the buffer.
    return std::exchange(buffered_, std::string());
}

void ChildProcess::writeLine(const std::string& line)
{
    const std::string text = line + "\n";
    if (input_ >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(input_, text.data(), text.size());
    }
}

int ChildProcess::wait(int seconds)
{
    if (pid_ <= 0) {
        return -1;
    }
    if (status_ >= 0) {
        return status_;
    }
    int status = 0;
    // Polls every 10 ms, so `seconds` 20 gives 2000 tries.
    for (int waited = 0; waited < seconds * 100; ++waited) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Example: ended by SIGTERM (15) gives 143; a normal exit 3 gives 3.
            status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    status_ = 128 + SIGKILL;
    return status_;
}

int ChildProcess::stop(int signal)
{
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, signal);
    }
    return wait();
}

Finished runToEnd(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment)
{
    ChildProcess child(arguments, environment);
    Finished finished;
    // Output is read to its end before waiting, so a child filling the pipe cannot block forever.
    finished.output = child.readAll();
    finished.status = child.wait();
    return finished;
}

} // namespace vidersim::test
