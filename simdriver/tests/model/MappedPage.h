// SPDX-License-Identifier: LGPL-2.1-or-later
#ifndef VIDERSIM_TESTS_MAPPED_PAGE_H
#define VIDERSIM_TESTS_MAPPED_PAGE_H

// One page with chosen protection: an address the driver cannot write
// (PROT_READ) or cannot even read (PROT_NONE), unmapped when the test ends.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace vidersim::test {

class MappedPage {
public:
    explicit MappedPage(int protection)
        : size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
          address_(::mmap(nullptr, size_, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))
    {
        EXPECT_NE(address_, MAP_FAILED);
    }
    ~MappedPage()
    {
        if (address_ != MAP_FAILED) {
            ::munmap(address_, size_);
        }
    }
    MappedPage(const MappedPage&) = delete;
    MappedPage& operator=(const MappedPage&) = delete;

    void* get() const { return address_; }
    std::uint64_t address() const { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address_)); }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    void* address_;
};

} // namespace vidersim::test

#endif
