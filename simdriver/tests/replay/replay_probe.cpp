// SPDX-License-Identifier: LGPL-2.1-or-later
// A program that prints everything the driver answers it, so that two runs
// (one recorded, one replayed from that recording) can be compared line by
// line:
//   replay_probe full TEXT        injections, an identifier, a refusal and its
//                                 last error, a TWRITE, then the whole journal
//   replay_probe consume          the journal only, to its end
//   replay_probe slow COUNT WAIT  COUNT no-op injections, then "ready", then
//                                 WAIT seconds asleep (to be killed meanwhile)
//   replay_probe fork             injections from a parent and from its child

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <FlrDriver.h>
#include <OxException.h>
#include <vider_protocol.h>

namespace {

// Catches only OxException, printing its code and message. It flushes stdout after every
// operation, so output written before a fork, a kill or an `_exit` is not lost or printed twice.
void attempt(const char* what, const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const OxException& failure) {
        std::printf("%s: refused, code %d: %s\n", what, failure.code(), failure.message().c_str());
    }
    std::fflush(stdout);
}

// Bytes 0x20 to 0x7E are kept as they are, and any other byte becomes four characters, so a
// newline prints as "\x0a".
std::string printable(const unsigned char* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t index = 0; index < size; ++index) {
        const unsigned char byte = bytes[index];
        if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text;
}

// Every byte of the struct as two lowercase hex digits, padding included, so the output length is
// twice `sizeof fid`.
std::string fidText(const fsf_fid& fid)
{
    unsigned char bytes[sizeof fid];
    std::memcpy(bytes, &fid, sizeof fid);
    std::string text;
    for (unsigned char byte : bytes) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    return text;
}

// The buffer is freed once the loop ends, whether or not the driver refused.
void drainJournal(FlrDriver& driver)
{
    void* buffer = nullptr;
    int capacity = 0;
    attempt("journal", [&] {
        // Bounded: a driver that never runs dry still ends the probe.
        for (int count = 0; count < 10000 && driver.getNextJournalEntry(buffer, capacity); ++count) {
            vider_journal_entry header{};
            // The header is copied out rather than read in place, and the text follows it
            // directly, with the data right after the text.
            std::memcpy(&header, buffer, sizeof header);
            const auto* bytes = static_cast<const unsigned char*>(buffer);
            std::printf("entry seq=%llu kind=%u length=%u fs_id=%llu value=%llu text=\"%s\" data=\"%s\"\n",
                        static_cast<unsigned long long>(header.sequence), header.kind, header.length,
                        static_cast<unsigned long long>(header.fs_id), static_cast<unsigned long long>(header.value),
                        printable(bytes + sizeof header, header.text_length).c_str(),
                        printable(bytes + sizeof header + header.text_length, header.data_length).c_str());
        }
        // Printed only when the loop ends without a refusal. After a refusal, `attempt` prints the
        // refusal line instead.
        std::printf("journal: end\n");
    });
    std::free(buffer);
}

void full(FlrDriver& driver, const char* text)
{
    // Reset first, so the journal's sequence numbers start alike in the recorded run and the
    // replayed one.
    attempt("reset", [&] { driver.resetSeqNum(); });
    for (int round = 0; round < 2; ++round) {
        attempt("noop", [&] {
            unsigned long long value0 = 0;
            unsigned long long value1 = 0;
            driver.injectNOOP(&value0, &value1);
            std::printf("noop: %llu %llu\n", value0, value1);
        });
    }
    attempt("snap", [&] {
        unsigned long long result = 0;
        driver.injectSNAP(7, text, 42, &result);
        std::printf("snap: %llu\n", result);
    });
    // Stays all zeros if getFID is refused, and is still passed to STUB and TWRITE.
    fsf_fid fid{};
    attempt("getFID", [&] {
        fid = driver.getFID("/tmp", true);
        std::printf("getFID: %s\n", fidText(fid).c_str());
    });
    attempt("startFS", [&] {
        // A path that does not exist, so that startFS is refused and getLastError has an error to
        // report.
        driver.startFS("/nonexistent/vider-probe", 0);
        std::printf("startFS: accepted\n");
    });
    attempt("lastError", [&] {
        int code = 0;
        std::string message;
        bool flag = false;
        driver.getLastError(&code, &message, &flag);
        std::printf("lastError: %d %d %s\n", flag ? 1 : 0, code, message.c_str());
    });
    attempt("stub", [&] {
        driver.injectSTUB(7, fid, "stub text");
        std::printf("stub: accepted\n");
    });
    attempt("twrite", [&] {
        static const char block[] = "recorded block";
        // `sizeof block - 1` leaves out the terminating nul, so 14 bytes are written.
        driver.injectTWRITE(7, fid, 99, block, static_cast<int>(sizeof block - 1));
        std::printf("twrite: accepted\n");
    });
    drainJournal(driver);
}

void slow(FlrDriver& driver, int count, int wait)
{
    for (int round = 0; round < count; ++round) {
        attempt("noop", [&] {
            unsigned long long value0 = 0;
            unsigned long long value1 = 0;
            driver.injectNOOP(&value0, &value1);
            std::printf("noop: %llu %llu\n", value0, value1);
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // Goes to stderr, so stdout stays the same between runs.
    std::fprintf(stderr, "pid %ld\n", static_cast<long>(::getpid())); // for a test that kills it here
    for (int second = 0; second < wait; ++second) {
        ::sleep(1);
    }
}

void noop(FlrDriver& driver, const char* who)
{
    attempt(who, [&] {
        unsigned long long value0 = 0;
        unsigned long long value1 = 0;
        driver.injectNOOP(&value0, &value1);
        std::printf("%s noop: %llu %llu\n", who, value0, value1);
    });
}

// The child runs to its end before the parent goes on, so the output's
// order does not depend on scheduling.
int forked(FlrDriver& driver)
{
    noop(driver, "parent");
    std::fflush(stdout);
    // Flushed before the fork, so the parent's buffered output is not copied into the child and
    // printed twice.
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        noop(driver, "child");
        attempt("child snap", [&] {
            unsigned long long result = 0;
            driver.injectSNAP(1, "from the child", 2, &result);
            std::printf("child snap: %llu\n", result);
        });
        // `_exit` does not flush stdio, so the child flushes here.
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    // Waits again on EINTR. The parent resumes only once the child has ended.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    noop(driver, "parent");
    drainJournal(driver);
    // Succeeds only when the child exited normally with status 0.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Each mode takes a fixed number of arguments. Anything else is a usage error with exit status
    // 2.
    if (!(mode == "full" && argc == 3) && !(mode == "consume" && argc == 2) && !(mode == "slow" && argc == 4) &&
        !(mode == "fork" && argc == 2)) {
        std::fprintf(stderr, "usage: replay_probe full TEXT | consume | slow COUNT WAIT | fork\n");
        return 2;
    }
    try {
        // Opening the driver can itself be refused, which prints an "open" refusal line and exits
        // with 1.
        FlrDriver driver;
        if (mode == "full") {
            full(driver, argv[2]);
        } else if (mode == "fork") {
            return forked(driver);
        } else if (mode == "consume") {
            drainJournal(driver);
        } else {
            // `atoi` turns text that is not a number into 0, which gives no NOOPs or no wait.
            slow(driver, std::atoi(argv[2]), std::atoi(argv[3]));
        }
    } catch (const OxException& failure) {
        std::printf("open: refused, code %d: %s\n", failure.code(), failure.message().c_str());
        return 1;
    }
    return 0;
}
