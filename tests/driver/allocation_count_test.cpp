// SPDX-License-Identifier: LGPL-2.1-or-later
// Heap allocations per call on every success path: none, except the string
// readLink returns when the target outgrows the string's own small buffer,
// and the journal buffer's first block and its doublings.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "FlrDriver.h"
#include "SimulatedDevice.h"
#include "fileid/FileIdRecords.h"
#include "journal/JournalRecords.h"

namespace {

using flrtest::AllocationCounts;
using flrtest::allocationsDuring;

// Answers without allocating anything itself, so that every allocation
// counted during a call is the library's. Its answers are prepared before
// the call: the journal entry, the link target, and the errno of a refusal.
class QuietDevice : public flrsim::Device {
public:
    // Answers in place, copying only into memory that already exists: the caller's journal block
    // or the record itself. A nonzero return is a negative errno.
    int handleIoctl(unsigned long request, void* record) override
    {
        auto* bytes = static_cast<unsigned char*>(record);
        // Checked before any command-specific answer, so a refused command never writes into its
        // record.
        if (request == refusedCommand) {
            return -refusal;
        }
        // The record carries the caller's block as an integer address and its size; the entry is
        // copied there directly.
        if (request == flr::FLR_GET_NEXT_JOURNAL_ENTRY.number) {
            flr::flr_get_next_journal_entry_args args;
            std::memcpy(&args, record, sizeof args);
            // A block smaller than the entry gets E2BIG and no data, the answer that sends the
            // library's growth path to a bigger block.
            if (static_cast<std::size_t>(args.buffer_size) < entry.size()) {
                return -E2BIG;
            }
            std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(args.buffer)), entry.data(), entry.size());
        } else if (request == flr::FLR_READLINK.number) {
            // Copies the terminating zero too, so the target field ends where the string does.
            std::memcpy(bytes + offsetof(flr::flr_readlink_args, target), linkTarget.c_str(), linkTarget.size() + 1);
        } else if (request == flr::FLR_OPEN_BY_FID.number) {
            // A regular file with owner read/write, so openByFID has a mode to report, including
            // into a caller's stat.
            const std::int32_t mode = S_IFREG | 0600;
            std::memcpy(bytes + offsetof(flr::flr_open_by_fid_args, mode), &mode, sizeof mode);
        } else if (request == flr::FLR_GET_LAST_ERROR.number) {
            static constexpr char kText[] = "no error";
            // sizeof includes the terminating zero, so the copied text is terminated.
            std::memcpy(bytes + offsetof(flr::flr_get_last_error_args, text), kText, sizeof kText);
        }
        return 0;
    }

    // 300 bytes, well under the 8192-byte block the journal tests start with, so the default entry
    // needs no growth.
    std::vector<unsigned char> entry = std::vector<unsigned char>(300, 0x4A);
    std::string linkTarget = "short";
    // Zero until a test sets it; only that one command is refused, with the errno in refusal.
    unsigned long refusedCommand = 0;
    int refusal = 0;
};

class AllocationCount : public ::testing::Test {
protected:
    void SetUp() override
    {
        flrsim::DeviceNode::install(device);
        driver = std::make_unique<FlrDriver>();
        // Each byte holds its own index, giving every identifier-based call the same fixed fid.
        for (unsigned char i = 0; i < sizeof fid.bytes; ++i) {
            fid.bytes[i] = i;
        }
    }

    void TearDown() override
    {
        // Frees the journal block whether the test or the library last allocated or grew it;
        // free(nullptr) does nothing when no block was ever made.
        std::free(journal);
        driver.reset();
        flrsim::DeviceNode::reset();
    }

    // A journal block the caller already owns, big enough for the entry.
    void giveJournalBuffer(int size)
    {
        // This malloc is counted too, but it happens outside allocationsDuring, so it never shows
        // in a measured call.
        journal = std::malloc(static_cast<std::size_t>(size));
        ASSERT_NE(journal, nullptr);
        capacity = size;
    }

    std::shared_ptr<QuietDevice> device = std::make_shared<QuietDevice>();
    std::unique_ptr<FlrDriver> driver;
    fsf_fid fid{};
    void* journal = nullptr;
    int capacity = 0;
};

struct Call {
    const char* label;
    std::function<void(FlrDriver&, const char* path, const fsf_fid& fid)> run;
};

void PrintTo(const Call& call, std::ostream* out)
{
    *out << call.label;
}

// Results go to variables that outlive the call, as a caller's would; the
// string for the last error is the caller's, with room for the text.
unsigned long long answer64 = 0;
int answer32 = 0;
bool answerFlag = false;
std::string answerText(64, ' ');

// Every success path of the handle, each run with the same path text and fid; the identifier forms
// ignore the text.
const Call kCalls[] = {
    {"startFS", [](FlrDriver& d, const char* p, const fsf_fid&) { d.startFS(p, 1); }},
    {"stopFS(path)", [](FlrDriver& d, const char* p, const fsf_fid&) { d.stopFS(p, 1); }},
    {"stopFS(id)", [](FlrDriver& d, const char*, const fsf_fid&) { d.stopFS(7UL, 1); }},
    {"statFS(path)", [](FlrDriver& d, const char* p, const fsf_fid&) { answerFlag = d.statFS(p); }},
    {"statFS(id)", [](FlrDriver& d, const char*, const fsf_fid&) { answerFlag = d.statFS(7ULL); }},
    {"dcEnableATime", [](FlrDriver& d, const char* p, const fsf_fid&) { d.dcEnableATime(p, true); }},
    {"flushDCAttribs", [](FlrDriver& d, const char* p, const fsf_fid&) { d.flushDCAttribs(p, &answer64); }},
    {"addExclusion", [](FlrDriver& d, const char* p, const fsf_fid&) { d.addExclusion(p, 2); }},
    {"getFID", [](FlrDriver& d, const char* p, const fsf_fid&) { answerFlag = d.getFID(p, true).bytes[0] != 0; }},
    {"resetSeqNum", [](FlrDriver& d, const char*, const fsf_fid&) { d.resetSeqNum(); }},
    {"injectNOOP", [](FlrDriver& d, const char*, const fsf_fid&) { d.injectNOOP(&answer64, &answer64); }},
    {"injectSNAP", [](FlrDriver& d, const char* p, const fsf_fid&) { d.injectSNAP(7, p, 3, &answer64); }},
    {"getLastError",
     [](FlrDriver& d, const char*, const fsf_fid&) { d.getLastError(&answer32, &answerText, &answerFlag); }},
    {"injectSTUB", [](FlrDriver& d, const char* p, const fsf_fid& f) { d.injectSTUB(7, f, p); }},
    {"injectUNSTUB", [](FlrDriver& d, const char*, const fsf_fid& f) { d.injectUNSTUB(7, f); }},
    {"injectTWRITE",
     [](FlrDriver& d, const char* p, const fsf_fid& f) { d.injectTWRITE(7, f, 9, p, static_cast<int>(std::strlen(p))); }},
    {"openByFID", [](FlrDriver& d, const char*, const fsf_fid& f) { answer32 = d.openByFID(0, f, nullptr); }},
    {"openByFID(stat)",
     [](FlrDriver& d, const char*, const fsf_fid& f) {
         // Zero-initialised and local, so the stat the call fills costs no heap block.
         struct stat attributes {};
         answer32 = d.openByFID(0, f, &attributes);
     }},
    {"startDetailStat", [](FlrDriver& d, const char*, const fsf_fid& f) { d.startDetailStat(7, f); }},
    {"stopDetailStat",
     [](FlrDriver& d, const char*, const fsf_fid& f) { d.stopDetailStat(7, f, &answer64, &answer32); }},
};

class EverySuccessPath : public AllocationCount, public ::testing::WithParamInterface<Call> {};

TEST_P(EverySuccessPath, AllocatesNothingWhateverTheTextLength)
{
    const Call& call = GetParam();
    // Short, the longest a record carries, and longer than any field.
    for (const std::size_t length : {std::size_t{16}, std::size_t{2047}, std::size_t{5000}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'p');
        // Only the call is measured; building the text happens before, so a 5000-byte string's own
        // block is not counted against the library.
        const AllocationCounts counts = allocationsDuring([&] { call.run(*driver, text.c_str(), fid); });
        EXPECT_EQ(counts.blocks, 0U);
        EXPECT_EQ(counts.resizes, 0U);
    }
}

// GoogleTest names allow only letters, digits and underscores, so punctuation is dropped, e.g.
// "stopFS(path)" becomes "stopFSpath".
INSTANTIATE_TEST_SUITE_P(Methods, EverySuccessPath, ::testing::ValuesIn(kCalls),
                         [](const ::testing::TestParamInfo<Call>& info) {
                             std::string name;
                             for (const char* c = info.param.label; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

// Refusals that are answers, not failures, allocate nothing either.
TEST_F(AllocationCount, AnswersInsteadOfFailuresAllocateNothing)
{
    device->refusedCommand = flr::FLR_READLINK.number;
    device->refusal = ENOENT;
    // Starts non-empty so that an empty result shows readLink really returned an empty string for
    // ENOENT.
    std::string target = "x";
    AllocationCounts counts = allocationsDuring([&] { target = driver->readLink(7, fid); });
    EXPECT_TRUE(target.empty());
    EXPECT_EQ(counts.blocks, 0U);

    // The refusal errno stays ENOENT from the readLink case; openByFID turns it into -1, not an
    // exception.
    device->refusedCommand = flr::FLR_OPEN_BY_FID.number;
    int result = 0;
    counts = allocationsDuring([&] { result = driver->openByFID(0, fid, nullptr); });
    EXPECT_EQ(result, -1);
    EXPECT_EQ(counts.blocks, 0U);

    // The caller supplies an 8192-byte block first, so an EAGAIN answer is measured without any
    // first-block allocation.
    giveJournalBuffer(8192);
    device->refusedCommand = flr::FLR_GET_NEXT_JOURNAL_ENTRY.number;
    device->refusal = EAGAIN;
    bool pending = true;
    // EAGAIN means no entry is waiting: the call returns false with the caller's block untouched.
    counts = allocationsDuring([&] { pending = driver->getNextJournalEntry(journal, capacity); });
    EXPECT_FALSE(pending);
    EXPECT_EQ(counts.blocks, 0U);
    EXPECT_EQ(counts.resizes, 0U);
}

struct LinkCase {
    std::size_t targetLength;
    std::size_t expectedBlocks;
};

// The returned string holds a short target in its own buffer; a longer one
// costs that string's one block, and nothing else does.
TEST_F(AllocationCount, ReadLinkAllocatesOnlyTheBlockOfALongTarget)
{
    // The capacity of an empty string is the longest text it holds without a heap block, whatever
    // the standard library's size.
    const std::size_t smallBuffer = std::string().capacity();
    // The boundary pair: a target exactly smallBuffer long still fits in place, one byte more
    // costs the single block; 300 and 2047 confirm it stays one.
    for (const LinkCase c : {LinkCase{5, 0}, LinkCase{smallBuffer, 0}, LinkCase{smallBuffer + 1, 1},
                             LinkCase{300, 1}, LinkCase{2047, 1}}) {
        SCOPED_TRACE(c.targetLength);
        device->linkTarget.assign(c.targetLength, 'l');
        std::size_t length = 0;
        const AllocationCounts counts = allocationsDuring([&] { length = driver->readLink(7, fid).size(); });
        EXPECT_EQ(length, c.targetLength);
        EXPECT_EQ(counts.blocks, c.expectedBlocks);
        EXPECT_EQ(counts.resizes, 0U);
    }
}

// Starts from no block and zero capacity, as TearDown leaves nothing over between tests.
TEST_F(AllocationCount, FirstJournalReadAllocatesOneBlockAndLaterReadsNone)
{
    AllocationCounts counts = allocationsDuring([&] { EXPECT_TRUE(driver->getNextJournalEntry(journal, capacity)); });
    EXPECT_EQ(counts.blocks, 1U);
    EXPECT_EQ(counts.resizes, 0U);
    // The library's first block is 8192 bytes and it reports that size back through capacity.
    EXPECT_EQ(capacity, 8192);

    counts = allocationsDuring([&] { EXPECT_TRUE(driver->getNextJournalEntry(journal, capacity)); });
    EXPECT_EQ(counts.blocks, 0U);
    EXPECT_EQ(counts.resizes, 0U);
}

struct GrowthCase {
    std::size_t entrySize;
    std::size_t doublings;
    int finalCapacity;
};

// An entry too big for the block costs one realloc per doubling, no new
// block, and the grown block then serves the next entries without any.
TEST_F(AllocationCount, JournalGrowthCostsOneReallocPerDoubling)
{
    // Each size needs doublings from 8192 until it fits: 8193 needs 16384 (one), 20000 needs 32768
    // (two), 70000 needs 16384, 32768, 65536, 131072 (four).
    for (const GrowthCase c : {GrowthCase{8193, 1, 16384}, GrowthCase{20000, 2, 32768}, GrowthCase{70000, 4, 131072}}) {
        SCOPED_TRACE(c.entrySize);
        // Each case starts again from a fresh 8192-byte block, so doublings from one case never
        // carry into the next.
        std::free(journal);
        journal = nullptr;
        giveJournalBuffer(8192);
        device->entry.assign(c.entrySize, 0x3C);

        AllocationCounts counts =
            allocationsDuring([&] { EXPECT_TRUE(driver->getNextJournalEntry(journal, capacity)); });
        EXPECT_EQ(counts.blocks, 0U);
        EXPECT_EQ(counts.resizes, c.doublings);
        EXPECT_EQ(capacity, c.finalCapacity);

        // The grown block already fits an entry of the same size, so a second read needs no
        // realloc.
        counts = allocationsDuring([&] { EXPECT_TRUE(driver->getNextJournalEntry(journal, capacity)); });
        EXPECT_EQ(counts.blocks, 0U);
        EXPECT_EQ(counts.resizes, 0U);
    }
}

} // namespace
