// SPDX-License-Identifier: LGPL-2.1-or-later
// The cost of one call from Python next to the same call from C++: the same
// method (injectNOOP, getFID) on the same device in the same process, the C++
// side calling FlrDriver directly and the Python side calling the flrdriver
// package in an embedded interpreter, in interleaved repetitions.
//
//   python_call_bench [--device=syscall|driver] [--calls=N] [--repetitions=R]
//
// --device=syscall (the default) answers every command in-process with one
// real system call, as library_bench does, so the figures are stable to a
// few ns; --device=driver uses /dev/vider as it is (run under vider-sim:
// each command then costs a round trip to the daemon, and its noise). The
// Python figure includes the interpreter's loop around the call; the cost
// of that loop alone is printed too. Prints the medians of thread CPU time, ns per call; exits
// 1 when a call from Python costs more than 1 us above the C++ one.

#include <pybind11/embed.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <FlrDriver.h>

#ifdef FLR_BENCH_IN_PROCESS_DEVICE
#include "library_device.h"
#endif

namespace py = pybind11;

namespace {

constexpr double kTargetNs = 1000.0;

struct Options {
    bool inProcess = true;
    long calls = 20000;
    int repetitions = 7;
};

// CPU time of this thread: on a shared machine, time spent preempted is
// not the call's. The in-process device's system call is this thread's too.
double nowNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Call>
double timeCpp(long calls, Call&& call)
{
    const double start = nowNs();
    for (long i = 0; i < calls; ++i) {
        call();
    }
    return (nowNs() - start) / static_cast<double>(calls);
}

double timePython(const py::object& loop, const py::object& method, const py::tuple& args, long calls)
{
    const double start = nowNs();
    loop(method, args, calls);
    return (nowNs() - start) / static_cast<double>(calls);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--device=syscall") {
            options.inProcess = true;
        } else if (argument == "--device=driver") {
            options.inProcess = false;
        } else if (argument.rfind("--calls=", 0) == 0) {
            options.calls = std::max(1L, std::strtol(argument.c_str() + 8, nullptr, 10));
        } else if (argument.rfind("--repetitions=", 0) == 0) {
            options.repetitions = std::max(1, static_cast<int>(std::strtol(argument.c_str() + 14, nullptr, 10)));
        } else {
            std::fprintf(stderr, "python_call_bench: unknown argument %s\n"
                                 "usage: python_call_bench [--device=syscall|driver] [--calls=N] [--repetitions=R]\n",
                         argv[i]);
            std::exit(2);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    if (options.inProcess) {
#ifdef FLR_BENCH_IN_PROCESS_DEVICE
        flrsim::DeviceNode::install(std::make_shared<flrbench::SyscallDevice>(320));
#else
        std::fprintf(stderr, "python_call_bench: built without the in-process device; use --device=driver\n");
        return 2;
#endif
    }

    py::scoped_interpreter interpreter;
    try {
        py::module_::import("sys").attr("path").attr("insert")(0, FLR_PYTHON_PACKAGE_PARENT);
        py::object flrdriver = py::module_::import("flrdriver");
        // The loop a Python caller writes, with the method looked up once.
        py::dict scope;
        py::exec(R"(
def loop(method, args, calls):
    for _ in range(calls):
        method(*args)

def empty(*args):
    pass
)",
                 scope);
        const py::object loop = scope["loop"];

        FlrDriver driver;
        py::object pyDriver = flrdriver.attr("Driver")();
        // A path on a file system the device (or the daemon) knows.
        const char* path = "/";
        const py::tuple noArgs;
        const py::tuple pathArgs = py::make_tuple(path);

        struct Case {
            const char* name;
            std::vector<double> cpp, python;
        };
        Case noop{"inject_noop / injectNOOP", {}, {}};
        Case fid{"get_fid / getFID", {}, {}};
        std::vector<double> emptyLoop;

        for (int r = 0; r < options.repetitions; ++r) {
            // Alternate which side goes first, so neither always runs warm.
            const bool cppFirst = r % 2 == 0;
            for (int side = 0; side < 2; ++side) {
                if ((side == 0) == cppFirst) {
                    noop.cpp.push_back(timeCpp(options.calls, [&] {
                        unsigned long long sequence = 0;
                        unsigned long long pending = 0;
                        driver.injectNOOP(&sequence, &pending);
                    }));
                    fid.cpp.push_back(timeCpp(options.calls, [&] {
                        const fsf_fid found = driver.getFID(path, true);
                        asm volatile("" : : "r"(&found) : "memory");
                    }));
                } else {
                    noop.python.push_back(timePython(loop, pyDriver.attr("inject_noop"), noArgs, options.calls));
                    fid.python.push_back(timePython(loop, pyDriver.attr("get_fid"), pathArgs, options.calls));
                    emptyLoop.push_back(timePython(loop, scope["empty"], noArgs, options.calls));
                }
            }
            // The journal fills with the no-op entries: empty it.
            if (!options.inProcess) {
                void* buffer = nullptr;
                int capacity = 0;
                while (driver.getNextJournalEntry(buffer, capacity)) {
                }
                std::free(buffer);
            }
        }

        std::printf("\ndevice: %s; %ld calls x %d repetitions, medians in ns per call\n",
                    options.inProcess ? "in-process, one getppid per command" : "/dev/vider as found",
                    options.calls, options.repetitions);
        std::printf("%-28s %10s %10s %10s  %s\n", "call", "C++", "Python", "diff", "target (<= 1000 ns more)");
        int over = 0;
        for (const Case* c : {&noop, &fid}) {
            const double cpp = median(c->cpp);
            const double python = median(c->python);
            const bool ok = python - cpp <= kTargetNs;
            over += ok ? 0 : 1;
            std::printf("%-28s %10.1f %10.1f %10.1f  %s\n", c->name, cpp, python, python - cpp, ok ? "ok" : "OVER");
        }
        std::printf("%-28s %10s %10.1f\n", "(Python loop, empty call)", "", median(emptyLoop));
        pyDriver.attr("close")();
        return over == 0 ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "python_call_bench: %s\n", failure.what());
        return 2;
    }
}
