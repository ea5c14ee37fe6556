// SPDX-License-Identifier: LGPL-2.1-or-later
// What one request costs the caller, against a simulated device that answers
// at once: the library's share of a command (record, frame, checks), the
// path copy of the 2 KiB records, and draining a journal into a reused buffer.

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "FlrDriver.h"
#include "SimulatedDevice.h"
#include "journal/JournalRecords.h"

namespace {

// Answers every command at once; journal reads get an entry of the current
// size, or E2BIG when the caller's buffer is too small for it.
class InstantDevice : public flrsim::Device {
public:
    int handleIoctl(unsigned long request, void* record) override
    {
        if (request != flr::FLR_GET_NEXT_JOURNAL_ENTRY.number) {
            return 0;
        }
        flr::flr_get_next_journal_entry_args args;
        std::memcpy(&args, record, sizeof args);
        if (static_cast<std::size_t>(args.buffer_size) < entrySize) {
            return -E2BIG;
        }
        std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(args.buffer)), 0x5A, entrySize);
        return 0;
    }

    std::size_t entrySize = 64;
};

class Driver {
public:
    Driver() : device(std::make_shared<InstantDevice>())
    {
        flrsim::DeviceNode::install(device);
        handle = std::make_unique<FlrDriver>();
    }
    ~Driver()
    {
        handle.reset();
        flrsim::DeviceNode::reset();
    }

    std::shared_ptr<InstantDevice> device;
    std::unique_ptr<FlrDriver> handle;
};

void BM_InjectNoop(benchmark::State& state)
{
    Driver driver;
    unsigned long long value0 = 0;
    unsigned long long value1 = 0;
    for (auto _ : state) {
        driver.handle->injectNOOP(&value0, &value1);
        benchmark::DoNotOptimize(value0);
    }
}
BENCHMARK(BM_InjectNoop);

void BM_StatFsByPath(benchmark::State& state)
{
    Driver driver;
    const std::string path(static_cast<std::size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.handle->statFS(path.c_str()));
    }
}
BENCHMARK(BM_StatFsByPath)->Arg(16)->Arg(2047)->Arg(4096);

void BM_FailedRequest(benchmark::State& state)
{
    Driver driver;
    for (auto _ : state) {
        try {
            driver.handle->startFS(nullptr, 0); // the cost of building and throwing the exception
        } catch (const OxException& error) {
            benchmark::DoNotOptimize(error.code());
        }
    }
}
BENCHMARK(BM_FailedRequest);

void BM_DrainJournal(benchmark::State& state)
{
    Driver driver;
    driver.device->entrySize = static_cast<std::size_t>(state.range(0));
    void* buffer = nullptr;
    int capacity = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(driver.handle->getNextJournalEntry(buffer, capacity));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    std::free(buffer);
}
BENCHMARK(BM_DrainJournal)->Arg(64)->Arg(8192)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
