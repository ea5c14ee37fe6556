// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TEST_CHILD_PROCESS_H
#define VIDERSIM_TEST_CHILD_PROCESS_H

// Programs the daemon's tests start: each is stopped and reaped by the test,
// and every wait for one is bounded.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vidersim::test {

class ChildProcess {
public:
    // Starts `arguments` with `environment` added to this process's
    // environment, its standard output (and input, when `input`) on pipes;
    // with `errors`, its standard error goes with its output, in order.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::vector<std::pair<std::string, std::string>>& environment, bool input = false,
                 bool errors = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // One line of standard output, without its newline; "" at end of output
    // or after `seconds`.
    std::string readLine(int seconds = 20);
    // Everything up to the end of its output (bounded by `seconds`).
    std::string readAll(int seconds = 20);
    void writeLine(const std::string& line);

    // Its exit status (128 + signal when a signal ended it); kills it with
    // SIGKILL if it has not ended after `seconds`.
    int wait(int seconds = 20);
    // Sends `signal` and waits.
    int stop(int signal);

private:
    bool fill(int seconds);

    pid_t pid_ = -1;
    int output_ = -1;
    int input_ = -1;
    std::string buffered_;
    int status_ = -1;
};

// The output and exit status of a program run to its end.
struct Finished {
    std::string output;
    int status = -1;
};
Finished runToEnd(const std::vector<std::string>& arguments,
                  const std::vector<std::pair<std::string, std::string>>& environment = {});

} // namespace vidersim::test

#endif
