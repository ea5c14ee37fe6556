// SPDX-License-Identifier: LGPL-2.1-or-later
// Interposes the system calls by which the library reaches the device. The
// definitions here take precedence over the C library's for the library and
// the test program alike; the C library's own are found with RTLD_NEXT.
//
// glibc reaches open through several entry points: open and open64, the
// fortified __open_2 and __open64_2 (used when the flags are not constant),
// and the openat family. All of them are covered.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

#include "SimulatedDevice.h"

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define FLRSIM_CHECK_DEFINED(address, size) VALGRIND_CHECK_MEM_IS_DEFINED(address, size)
#else
#define FLRSIM_CHECK_DEFINED(address, size) ((void)(address), (void)(size))
#endif

namespace flrsim {
namespace {

using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);

template <typename Fn>
Fn nextSymbol(const char* name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The C library's functions, looked up once each: every open of any other
// path goes through here, and dlsym costs more than the open's own work.
// Reached before main too (constructors open files), so the lookups are
// function-local statics rather than globals of unknown initialisation order.
template <typename Fn>
struct Next {
    Fn open;
    Fn open64;
};

const Next<OpenFn>& nextOpen()
{
    static const Next<OpenFn> found{nextSymbol<OpenFn>("open"), nextSymbol<OpenFn>("open64")};
    return found;
}

const Next<OpenatFn>& nextOpenat()
{
    static const Next<OpenatFn> found{nextSymbol<OpenatFn>("openat"), nextSymbol<OpenatFn>("openat64")};
    return found;
}

struct NodeState {
    std::mutex mutex;
    std::shared_ptr<Device> device;
    std::map<int, std::shared_ptr<Device>> descriptors;
    int openError = 0;
    int opens = 0;
    int closes = 0;
    int lastFlags = -1;
};

NodeState& state()
{
    static NodeState* node = new NodeState; // never destroyed: used until exit
    return *node;
}

bool isNode(const char* path) { return path != nullptr && std::strcmp(path, DeviceNode::kPath) == 0; }

// Opens the simulated node: a real descriptor (on /dev/null) stands for it,
// so descriptor numbers stay unique and close() works as usual.
int openNode(int flags)
{
    NodeState& node = state();
    std::shared_ptr<Device> device;
    {
        std::lock_guard<std::mutex> guard(node.mutex);
        node.lastFlags = flags;
        if (node.openError != 0) {
            errno = node.openError;
            return -1;
        }
        if (!node.device) {
            errno = ENOENT;
            return -1;
        }
        device = node.device;
    }
    // Outside the lock: the device may close descriptors of its own, and
    // close() is interposed too.
    const int refusal = device->acceptOpen();
    if (refusal != 0) {
        errno = refusal;
        return -1;
    }
    const int fd = nextOpen().open("/dev/null", O_RDWR | (flags & O_CLOEXEC));
    if (fd < 0) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(node.mutex);
    node.descriptors[fd] = std::move(device);
    ++node.opens;
    return fd;
}

std::shared_ptr<Device> deviceFor(int fd)
{
    NodeState& node = state();
    std::lock_guard<std::mutex> guard(node.mutex);
    const auto found = node.descriptors.find(fd);
    return found != node.descriptors.end() ? found->second : nullptr;
}

mode_t modeArgument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int passOpen(bool large, const char* path, int flags, mode_t mode)
{
    const OpenFn real = large ? nextOpen().open64 : nextOpen().open;
    return real(path, flags, mode);
}

int passOpenat(bool large, int dirfd, const char* path, int flags, mode_t mode)
{
    const OpenatFn real = large ? nextOpenat().open64 : nextOpenat().open;
    return real(dirfd, path, flags, mode);
}

} // namespace

// The device the node lets go of is destroyed by the caller, after the
// lock is released: a device may close descriptors of its own as it goes,
// and close() takes the lock.
void DeviceNode::install(std::shared_ptr<Device> device)
{
    NodeState& node = state();
    std::lock_guard<std::mutex> guard(node.mutex);
    node.device.swap(device);
}

void DeviceNode::reset()
{
    NodeState& node = state();
    std::shared_ptr<Device> released;
    std::lock_guard<std::mutex> guard(node.mutex);
    released.swap(node.device);
    node.openError = 0;
    node.opens = 0;
    node.closes = 0;
    node.lastFlags = -1;
}

void DeviceNode::failOpenWith(int error)
{
    NodeState& node = state();
    std::lock_guard<std::mutex> guard(node.mutex);
    node.openError = error;
}

int DeviceNode::openCount()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().opens;
}

int DeviceNode::closeCount()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().closes;
}

int DeviceNode::lastOpenFlags()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return state().lastFlags;
}

int DeviceNode::openDescriptorCount()
{
    std::lock_guard<std::mutex> guard(state().mutex);
    return static_cast<int>(state().descriptors.size());
}

} // namespace flrsim

using flrsim::isNode;
using flrsim::modeArgument;
using flrsim::openNode;

// The program is built with hidden visibility; the interposers must be
// visible for the dynamic linker to bind the library's calls to them.
#pragma GCC visibility push(default)
extern "C" {

int open(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return isNode(path) ? openNode(flags) : flrsim::passOpen(false, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return isNode(path) ? openNode(flags) : flrsim::passOpen(true, path, flags, mode);
}

int __open_2(const char* path, int flags)
{
    return isNode(path) ? openNode(flags) : flrsim::passOpen(false, path, flags, 0);
}

int __open64_2(const char* path, int flags)
{
    return isNode(path) ? openNode(flags) : flrsim::passOpen(true, path, flags, 0);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return isNode(path) ? openNode(flags) : flrsim::passOpenat(false, dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = modeArgument(flags, arguments);
    va_end(arguments);
    return isNode(path) ? openNode(flags) : flrsim::passOpenat(true, dirfd, path, flags, mode);
}

int __openat_2(int dirfd, const char* path, int flags)
{
    return isNode(path) ? openNode(flags) : flrsim::passOpenat(false, dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags)
{
    return isNode(path) ? openNode(flags) : flrsim::passOpenat(true, dirfd, path, flags, 0);
}

int close(int fd)
{
    static const flrsim::CloseFn realClose = flrsim::nextSymbol<flrsim::CloseFn>("close");
    // The last descriptor on a device the node no longer holds releases
    // it: destroyed here, after the lock.
    std::shared_ptr<flrsim::Device> released;
    {
        flrsim::NodeState& node = flrsim::state();
        std::lock_guard<std::mutex> guard(node.mutex);
        const auto found = node.descriptors.find(fd);
        if (found != node.descriptors.end()) {
            released = std::move(found->second);
            node.descriptors.erase(found);
            ++node.closes;
        }
    }
    const int result = realClose(fd);
    const int error = errno;
    released.reset();
    errno = error;
    return result;
}

int ioctl(int fd, unsigned long request, ...) __THROW
{
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);

    if (const std::shared_ptr<flrsim::Device> device = flrsim::deviceFor(fd)) {
        // A real driver would copy the record in; under memcheck, report any
        // byte of it that the library left uninitialised.
        FLRSIM_CHECK_DEFINED(argument, _IOC_SIZE(request));
        const int result = device->handleIoctl(request, argument);
        if (result < 0) {
            errno = -result;
            return -1;
        }
        return result;
    }
    static const flrsim::IoctlFn realIoctl = flrsim::nextSymbol<flrsim::IoctlFn>("ioctl");
    return realIoctl(fd, request, argument);
}

} // extern "C"
#pragma GCC visibility pop
