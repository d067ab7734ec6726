// End to end, what only POSIX systems have: pipes, FIFOs, /proc and /sys
// files, symbolic links, devices and limits, checked by what the built
// executable prints, how it exits and what it leaves on disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/random_bytes.hpp"
#include "support/process.hpp"

namespace {

using arrgen_test::RandomBytes;
using arrgen_test::Exists;
using arrgen_test::ReadFile;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::TempDir;
using arrgen_test::WriteFile;

const std::string kExe = ARRGEN_EXE;

using arrgen_test::ExpectArrayOf;
using arrgen_test::InputReport;
using arrgen_test::Report;

using Cli = arrgen_test::CliTest;

// ---- inputs that are not plain regular files ------------------------------

// Feeds `bytes` into `fd` from a thread, then closes it.
std::thread Feed(int fd, std::string bytes) {
    return std::thread([fd, bytes = std::move(bytes)] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(fd);
    });
}

TEST_F(Cli, StandardInputFromAPipeIsConvertedExactly) {
    const std::string bytes = RandomBytes(200000, 11);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::thread feeder = Feed(fds[1], bytes);
    RunOptions options;
    options.stdinFd = fds[0];
    const RunResult r = RunArrgen(kExe, {"/dev/stdin", At("out.h"), "piped"}, options);
    close(fds[0]);
    feeder.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report("/dev/stdin", 200000, At("out.h")));
    ExpectArrayOf(At("out.h"), "piped", bytes);
}

// A pipe whose writer never closes it: the run waits for its end, and the
// tests' own limit ends the wait, with a result that says so and no status a
// test could take for the tool's. OutFile is left as it was.
TEST_F(Cli, RunThatNeverEndsIsKilledAtTheTestsTimeLimit) {
    WriteFile(At("out.h"), "old");
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    RunOptions options;
    options.stdinFd = fds[0];
    options.timeLimitSeconds = 1;
    const RunResult r = RunArrgen(kExe, {"/dev/stdin", At("out.h"), "held"}, options);
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(r.status, -1);
    EXPECT_NE(r.err.find("had not ended within its time limit"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(At("out.h")), "old");
}

TEST_F(Cli, FifoIsConvertedExactly) {
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
    const std::string bytes = RandomBytes(70000, 12);
    std::thread feeder([&] {
        const int fd = open(At("fifo").c_str(), O_WRONLY);
        if (fd >= 0) Feed(fd, bytes).join();
    });
    const RunResult r = RunArrgen(kExe, {At("fifo"), At("out.h"), "fifo"});
    feeder.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(At("fifo"), 70000, At("out.h")));
    ExpectArrayOf(At("out.h"), "fifo", bytes);
}

// Files under /proc state a size of 0 but have content; it is read, not lost.
TEST_F(Cli, FileThatStatesNoSizeIsReadToItsEnd) {
    const std::string in = "/proc/self/cmdline";
    struct stat st {};
    if (stat(in.c_str(), &st) != 0 || st.st_size != 0) GTEST_SKIP() << "no /proc";
    const RunResult r = RunArrgen(kExe, {in, At("out.h"), "cmdline"});
    const std::string expected = kExe + '\0' + in + '\0' + At("out.h") + '\0' + "cmdline" + '\0';
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Report(in, static_cast<long long>(expected.size()), At("out.h")));
    ExpectArrayOf(At("out.h"), "cmdline", expected);
}

// ---- the output must never be the input ------------------------------------

TEST_F(Cli, SymbolicLinkToOrFromTheInputIsRefusedAndTheInputKept) {
    const std::string bytes = RandomBytes(5000, 13);
    WriteFile(At("data.bin"), bytes);
    ASSERT_EQ(symlink(At("data.bin").c_str(), At("soft.bin").c_str()), 0);
    ASSERT_EQ(symlink("soft.bin", At("chain.bin").c_str()), 0);
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"data.bin", "soft.bin"}, {"soft.bin", "data.bin"}, {"data.bin", "chain.bin"}}) {
        RunOptions options;
        options.cwd = dir.path();
        const RunResult r = RunArrgen(kExe, {in, out, "x"}, options);
        EXPECT_EQ(r.status, 1) << in << " -> " << out;
        EXPECT_EQ(r.out, InputReport(in, 5000) + "Output file is the source file: " + out + "\n");
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(ReadFile(At("data.bin")) == bytes) << "input changed by " << in << " -> " << out;
    }
}

TEST_F(Cli, FifoGivenAsInputAndOutputIsRefused) {
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
    std::thread feeder([&] {
        const int fd = open(At("fifo").c_str(), O_WRONLY);
        if (fd >= 0) Feed(fd, "abc").join();
    });
    const RunResult r = RunArrgen(kExe, {At("fifo"), At("fifo"), "x"});
    feeder.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, InputReport(At("fifo"), 3) + "Output file is the source file: " + At("fifo") + "\n");
}

// ---- inputs too large for the 32-bit size ----------------------------------

TEST_F(Cli, PipeLongerThanTheLimitIsRefusedWithoutReadingOn) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    long long fed = 0;
    std::thread feeder([&] {
        std::signal(SIGPIPE, SIG_IGN);
        const std::string block(1 << 16, '\0');
        for (;;) {
            const ssize_t n = write(fds[1], block.data(), block.size());
            if (n <= 0) break;
            fed += n;
        }
        close(fds[1]);
    });
    WriteFile(At("out.h"), "precious");
    RunOptions options;
    options.stdinFd = fds[0];
    const RunResult r = RunArrgen(kExe, {"/dev/stdin", At("out.h"), "x"}, options);
    close(fds[0]);  // the feeder's next write fails: nobody reads on
    feeder.join();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Source file too large: /dev/stdin\n");
    EXPECT_EQ(ReadFile(At("out.h")), "precious");
    // What the tool took: one byte past the limit, plus what the pipe holds.
    EXPECT_GT(fed, 2147483647LL);
    EXPECT_LE(fed, 2147483648LL + (1 << 20));
}

// ---- reads that fall short -------------------------------------------------

// Many files under /sys state a size (a page) larger than their content.
TEST_F(Cli, ShortReadIsReportedAndKeepsThePreviousOutput) {
    std::string in;
    for (const char* candidate : {"/sys/kernel/mm/transparent_hugepage/enabled", "/sys/kernel/profiling",
                                  "/sys/power/state", "/sys/kernel/uevent_seqnum"}) {
        struct stat st {};
        if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<long long>(ReadFile(candidate).size()) < st.st_size) {
            in = candidate;
            break;
        }
    }
    if (in.empty()) GTEST_SKIP() << "no file here states a size larger than its content";
    WriteFile(At("out.h"), "old");
    const RunResult r = RunArrgen(kExe, {in, At("out.h"), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Can't read source file: " + in + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(At("out.h")), "old");
}

// A read that fails outright, here on a file that states no size.
TEST_F(Cli, ReadErrorIsReportedAndKeepsThePreviousOutput) {
    const std::string in = "/proc/self/mem";  // offset 0 is never mapped: reading it fails
    if (!Exists(in)) GTEST_SKIP() << "no /proc";
    WriteFile(At("out.h"), "old");
    const RunResult r = RunArrgen(kExe, {in, At("out.h"), "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't read source file: " + in + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(At("out.h")), "old");
}

// A file longer than it was measured (it grew while the tool ran) would be
// cut short silently; a test double makes fstat state 100 bytes too few.
TEST_F(Cli, FileLongerThanMeasuredIsReportedAndKeepsThePreviousOutput) {
    WriteFile(At("growing.bin"), RandomBytes(20000, 9));
    WriteFile(At("out.h"), "old");
    RunOptions options;
    options.environment = {"LD_PRELOAD=" ARRGEN_UNDERSTATE_SIZE_LIBRARY, "ARRGEN_UNDERSTATE_PATH=" + At("growing.bin"),
                           "ARRGEN_UNDERSTATE_BYTES=100", "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = RunArrgen(kExe, {At("growing.bin"), At("out.h"), "x"}, options);
    EXPECT_EQ(r.out, Report(At("growing.bin"), 19900, At("out.h")) + "Can't read source file: " + At("growing.bin") +
                         "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(At("out.h")), "old");
}

// ---- writes that fail ------------------------------------------------------

TEST_F(Cli, FullDeviceIsReportedAsAWriteFailure) {
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    for (std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{1000000}}) {
        WriteFile(At("in"), RandomBytes(size, 5));
        const RunResult r = RunArrgen(kExe, {At("in"), "/dev/full", "x"});
        EXPECT_EQ(r.status, 255) << size;
        EXPECT_EQ(r.out, Report(At("in"), static_cast<long long>(size), "/dev/full") +
                             "Can't write output file: /dev/full\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Exists("/dev/full"));
    }
}

// SIGXFSZ at its default: the limit is an ordinary write failure.
TEST_F(Cli, FileSizeLimitPartWayKeepsThePreviousOutput) {
    WriteFile(At("in"), RandomBytes(1000000, 6));
    WriteFile(At("out.h"), "old");
    for (long long limit : {0LL, 10LL, 100000LL, 5000000LL}) {
        RunOptions options;
        options.fileSizeLimit = limit;
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
        EXPECT_EQ(r.status, 255) << limit;
        EXPECT_EQ(r.out, Report(At("in"), 1000000, At("out.h")) + "Can't write output file: " + At("out.h") + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadFile(At("out.h")), "old") << limit;
        EXPECT_TRUE(ReadFile(At("in")).size() == 1000000);
    }
}

}  // namespace
