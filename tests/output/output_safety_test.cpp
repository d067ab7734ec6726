// End to end: whatever ends a run (a signal, a full disk, a file-size limit, a
// rival run, a reader that goes away), OutFile holds either what it held
// before or the complete new text, and nothing else is left behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/posix_files.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::Exists;
using arrgen_test::InodeOf;
using arrgen_test::ModeOf;
using arrgen_test::Names;
using arrgen_test::RunOnPipe;
using arrgen_test::Finish;
using arrgen_test::InputReport;
using arrgen_test::Process;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::Report;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::Start;
using arrgen_test::TempDir;
using arrgen_test::WaitForLine;
using arrgen_test::WriteFile;

const std::string kExe = ARRGEN_EXE;
using arrgen_test::kNoAnonymousFiles;
using arrgen_test::kNobody;
using arrgen_test::kPreviousText;

class OutputSafety : public arrgen_test::CliTest {
protected:
    // The run may write OutFile but make no file in its directory: OutFile
    // writable by all, the directory not by the run (root writes anywhere,
    // so the run is then another user's). Put back by the caller with
    // chmod 0755.
    RunOptions SealDirectory() {
        EXPECT_EQ(chmod(At("out.h").c_str(), 0666), 0);
        EXPECT_EQ(chmod(dir.path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
        RunOptions options;
        options.user = kNobody;
        return options;
    }
};

// ---- signals -----------------------------------------------------------------

struct KillCase {
    const char* label;
    int signal;
    bool anonymous;  // the file system has anonymous files
};

void PrintTo(const KillCase& c, std::ostream* os) { *os << c.label; }

class Killed : public OutputSafety, public ::testing::WithParamInterface<KillCase> {};

// The moments a signal meets the run at, each a call it is held at:
// writing the text (the first block, one far in), making the text's hidden
// name from the anonymous file (the second link: the first asks, when the
// file is made, whether it can be named), putting the text in OutFile's
// place, and just after. Until the text is in place OutFile keeps its old text; from
// the link on, every signal but SIGKILL is held back until the rename is
// done, and the run then dies of it with the complete text in place.
struct Moment {
    const char* call;
    enum { Old, Either, Fresh } leaves;
    bool anonymousOnly;
};
const Moment kMoments[] = {
    {"fwrite:1", Moment::Old, false},     {"fwrite:15", Moment::Old, false},
    {"linkat:2", Moment::Either, true},     {"renameat:1", Moment::Either, false},
    {"renameat:1:after", Moment::Fresh, false},
};

TEST_P(Killed, LeavesThePreviousOrTheCompleteTextAndNoOtherFile) {
    const KillCase c = GetParam();
    if (c.anonymous) ARRGEN_NEEDS_LINUX_KERNEL("anonymous files (O_TMPFILE)");
    WriteFile(At("in"), RandomBytes(300000, 42));  // 30 blocks of text
    const std::string fresh = TextFor(At("in"), "big");
    const std::vector<std::string> before = {"in", "out.h"};

    for (const Moment& moment : kMoments) {
        if (moment.anonymousOnly && !c.anonymous) continue;
        const std::string at = std::string("at ") + moment.call;
        WriteFile(At("out.h"), kPreviousText);
        RunOptions options;
        if (!c.anonymous) options.environment = kNoAnonymousFiles;
        arrgen_test::Held run(kExe, {At("in"), At("out.h"), "big"}, moment.call, options);
        ASSERT_TRUE(run.paused) << at << ": " << run.seen;
        // Mid-run the new text is anonymous, or a hidden name beside
        // OutFile: never OutFile itself.
        const std::vector<std::string> during = Names(dir.path());
        const bool writingTheText = std::string(moment.call).rfind("fwrite:", 0) == 0;
        if (writingTheText) {
            if (c.anonymous) {
                EXPECT_EQ(during, before) << at;
            } else {
                ASSERT_EQ(during.size(), 3u) << at;
                EXPECT_EQ(during[0].rfind(".out.h.", 0), 0u) << at << ": " << during[0];
            }
        }
        ASSERT_EQ(kill(run.process.pid, c.signal), 0);
        const RunResult r = run.Release();

        EXPECT_EQ(r.status, 128 + c.signal) << at << ": " << r.out;
        const std::string after = ReadFile(At("out.h"));
        const bool old = after == kPreviousText;
        const bool complete = after == fresh;
        if (moment.leaves == Moment::Old) {
            EXPECT_TRUE(old) << at << ": not the old text";
        }
        if (moment.leaves == Moment::Fresh) {
            EXPECT_TRUE(complete) << at << ": not the new text";
        }
        if (moment.leaves == Moment::Either) {
            // Held back, the signal lands once the text is in place; only
            // SIGKILL, which nothing holds back, finds the old text there.
            EXPECT_TRUE(c.signal == SIGKILL ? old : complete) << at;
        }
        std::vector<std::string> left = Names(dir.path());
        if (c.signal == SIGKILL && std::string(moment.call) == "renameat:1" && left.size() == 3 &&
            left[0].rfind(".out.h.", 0) == 0) {
            // Between the link and the rename, SIGKILL leaves the hidden
            // name: nothing runs after it to remove it.
            std::remove(At(left[0]).c_str());
            left.erase(left.begin());
        }
        EXPECT_EQ(left, before) << at;
    }
}

// One signal for each way the run meets it: SIGKILL, which nothing catches;
// a catchable signal while the new text has no name (no handler is
// installed: the system's default ends the run); and, while it has one, the
// handler that removes the name and dies of the signal again, for a signal
// that ends the process, one that also dumps core, and the ones each
// kernel adds (Linux: SIGPWR, and the real-time signals).
INSTANTIATE_TEST_SUITE_P(Signals, Killed,
                         ::testing::Values(KillCase{"SIGKILL", SIGKILL, true}, KillCase{"SIGTERM", SIGTERM, true},
                                           KillCase{"SIGTERM_named", SIGTERM, false},
                                           KillCase{"SIGQUIT_named", SIGQUIT, false},
                                           KillCase{"SIGPWR_named", SIGPWR, false},
                                           KillCase{"SIGRTMIN_named", SIGRTMIN, false}),
                         [](const ::testing::TestParamInfo<KillCase>& param) { return param.param.label; });

// The other signals that end a process, through the same paths (the fault
// sweep also delivers INT, TERM, HUP, QUIT, USR1, ALRM, XCPU and PWR at
// every system call).
INSTANTIATE_TEST_SUITE_P(MoreSignals, Killed,
                         ::testing::Values(KillCase{"SIGINT", SIGINT, true}, KillCase{"SIGHUP", SIGHUP, true},
                                           KillCase{"SIGQUIT", SIGQUIT, true},
                                           KillCase{"SIGINT_named", SIGINT, false},
                                           KillCase{"SIGHUP_named", SIGHUP, false},
                                           KillCase{"SIGUSR1_named", SIGUSR1, false},
                                           KillCase{"SIGUSR2_named", SIGUSR2, false},
                                           KillCase{"SIGALRM_named", SIGALRM, false},
                                           KillCase{"SIGVTALRM_named", SIGVTALRM, false},
                                           KillCase{"SIGPROF_named", SIGPROF, false},
                                           KillCase{"SIGXCPU_named", SIGXCPU, false},
                                           KillCase{"SIGPOLL_named", SIGPOLL, false},
                                           KillCase{"SIGRTMAX_named", SIGRTMAX, false}),
                         [](const ::testing::TestParamInfo<KillCase>& param) { return param.param.label; });

// A signal the caller ignores (nohup) stays ignored: one that comes while
// the text is written is not taken.
TEST_F(OutputSafety, IgnoredHangupStaysIgnored) {
    WriteFile(At("in"), RandomBytes(300000, 43));
    WriteFile(At("out.h"), kPreviousText);
    RunOptions options;
    options.environment = kNoAnonymousFiles;
    void (*const caller)(int) = signal(SIGHUP, SIG_IGN);  // inherited through exec, as from nohup
    arrgen_test::Held run(kExe, {At("in"), At("out.h"), "x"}, "fwrite:5", options);
    signal(SIGHUP, caller);
    ASSERT_TRUE(run.paused) << run.seen;
    ASSERT_EQ(kill(run.process.pid, SIGHUP), 0);
    EXPECT_EQ(run.Release().status, 0);
    arrgen_test::ExpectArrayOf(At("out.h"), "x", ReadFile(At("in")));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

// ---- failures after OutFile was opened ---------------------------------------

TEST_F(OutputSafety, FailedRunKeepsEveryKindOfPreviousOutput) {
    WriteFile(At("in"), RandomBytes(1000000, 7));
    struct Case {
        const char* label;
        bool named;
    };
    for (const Case c : {Case{"anonymous", false}, Case{"named", true}}) {
        WriteFile(At("out.h"), kPreviousText);
        ASSERT_EQ(chmod(At("out.h").c_str(), 0640), 0);
        RunOptions options;
        options.fileSizeLimit = 100000;
        if (c.named) options.environment = kNoAnonymousFiles;
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
        EXPECT_EQ(r.status, 255) << c.label;
        EXPECT_EQ(r.out, Report(At("in"), 1000000, At("out.h")) + "Can't write output file: " + At("out.h") + "\n");
        EXPECT_EQ(ReadFile(At("out.h")), kPreviousText) << c.label;
        EXPECT_EQ(ModeOf(At("out.h")), 0640u) << c.label;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << c.label;
    }
    // No previous output: a failed run leaves none.
    unlink(At("out.h").c_str());
    RunOptions options;
    options.fileSizeLimit = 100000;
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options).status, 255);
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"in"});
}

TEST_F(OutputSafety, HardLinkedNamesKeepTheOldContent) {
    WriteFile(At("in"), "fresh");
    mkdir(At("cache").c_str(), 0755);
    WriteFile(At("cache/out.h"), kPreviousText);
    ASSERT_EQ(link(At("cache/out.h").c_str(), At("out.h").c_str()), 0);

    RunOptions limited;
    limited.fileSizeLimit = 10;
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}, limited).status, 255);
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
    EXPECT_EQ(ReadFile(At("cache/out.h")), kPreviousText);

    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    arrgen_test::ExpectArrayOf(At("out.h"), "x", "fresh");
    EXPECT_EQ(ReadFile(At("cache/out.h")), kPreviousText);
}

TEST_F(OutputSafety, NewFileTakesTheModeOfTheOneItReplacesOrTheUmask) {
    WriteFile(At("in"), "m");
    struct Case {
        const char* label;
        int existingMode;  // -1: no OutFile yet
        int umask;
        mode_t expected;
    };
    const Case cases[] = {
        {"kept 0640", 0640, 022, 0640},
        {"kept 0604 under umask 077", 0604, 077, 0604},
        {"kept 0755", 0755, 0, 0755},
        {"new under umask 027", -1, 027, 0640},
        {"new under umask 0", -1, 0, 0666},
    };
    for (const Case& c : cases) {
        unlink(At("out.h").c_str());
        if (c.existingMode >= 0) {
            WriteFile(At("out.h"), kPreviousText);
            ASSERT_EQ(chmod(At("out.h").c_str(), static_cast<mode_t>(c.existingMode)), 0);
        }
        RunOptions options;
        options.umask = c.umask;
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "m"}, options).status, 0) << c.label;
        EXPECT_EQ(ModeOf(At("out.h")), c.expected) << c.label;
    }
}

TEST_F(OutputSafety, SymbolicLinkStaysAndItsTargetIsReplaced) {
    WriteFile(At("in"), "linked");
    mkdir(At("a").c_str(), 0755);
    mkdir(At("b").c_str(), 0755);
    WriteFile(At("b/target.h"), kPreviousText);
    ASSERT_EQ(symlink("../b/target.h", At("a/link.h").c_str()), 0);  // relative to the link
    ASSERT_EQ(symlink(At("a/link.h").c_str(), At("chain.h").c_str()), 0);

    RunOptions limited;
    limited.fileSizeLimit = 10;
    for (const std::string& out : {At("a/link.h"), At("chain.h")}) {
        EXPECT_EQ(RunArrgen(kExe, {At("in"), out, "x"}, limited).status, 255) << out;
        EXPECT_EQ(ReadFile(At("b/target.h")), kPreviousText) << out;
        const RunResult r = RunArrgen(kExe, {At("in"), out, "x"});
        EXPECT_EQ(r.status, 0) << out;
        EXPECT_EQ(r.out, Report(At("in"), 6, out));
        arrgen_test::ExpectArrayOf(At("b/target.h"), "x", "linked");
        WriteFile(At("b/target.h"), kPreviousText);
    }
    struct stat st {};
    ASSERT_EQ(lstat(At("a/link.h").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat(At("chain.h").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Names(At("b")), std::vector<std::string>{"target.h"});
}

TEST_F(OutputSafety, DanglingSymbolicLinkGetsItsTargetOnlyOnSuccess) {
    WriteFile(At("in"), "dangling");
    mkdir(At("b").c_str(), 0755);
    ASSERT_EQ(symlink("b/made.h", At("link.h").c_str()), 0);

    RunOptions limited;
    limited.fileSizeLimit = 10;
    const RunResult failed = RunArrgen(kExe, {At("in"), At("link.h"), "x"}, limited);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(Names(At("b")), std::vector<std::string>{});

    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("link.h"), "x"}).status, 0);
    arrgen_test::ExpectArrayOf(At("b/made.h"), "x", "dangling");
    struct stat st {};
    ASSERT_EQ(lstat(At("link.h").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// ---- rival runs and readers ----------------------------------------------------

// OutFile replaced by a symbolic link while the run converts (another
// program, a rival's mistake): the link is not replaced by the text, and the
// file it leads to is not touched; the run fails cleanly.
TEST_F(OutputSafety, SymbolicLinkPutAtOutFileMidRunIsLeftAlone) {
    WriteFile(At("in"), RandomBytes(24 << 20, 43));
    for (bool named : {false, true}) {
        WriteFile(At("out.h"), kPreviousText);
        WriteFile(At("elsewhere.h"), "elsewhere");
        RunOptions options;
        if (named) options.environment = kNoAnonymousFiles;
        const Process p = Start(kExe, {At("in"), At("out.h"), "big"}, options);
        std::string seen;
        ASSERT_TRUE(WaitForLine(p, "Output File:", &seen));
        ASSERT_EQ(symlink("elsewhere.h", At("swap").c_str()), 0);
        ASSERT_EQ(rename(At("swap").c_str(), At("out.h").c_str()), 0);
        const RunResult r = Finish(p, seen);
        EXPECT_EQ(r.status, 255) << named;
        EXPECT_NE(r.out.find("Can't write output file: " + At("out.h")), std::string::npos) << r.out;
        struct stat st {};
        ASSERT_EQ(lstat(At("out.h").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced" << (named ? " (named)" : "");
        EXPECT_EQ(ReadFile(At("elsewhere.h")), "elsewhere");
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"elsewhere.h", "in", "out.h"}));
        unlink(At("out.h").c_str());
    }
}

TEST_F(OutputSafety, ConcurrentRunsLeaveOneCompleteTextAndReadersSeeNoPartOne) {
    WriteFile(At("a.bin"), RandomBytes(3 << 20, 1));
    WriteFile(At("b.bin"), RandomBytes(2 << 20, 2));
    const std::string textA = TextFor(At("a.bin"), "blob");
    const std::string textB = TextFor(At("b.bin"), "blob");
    for (int round = 0; round < 5; ++round) {
        WriteFile(At("out.h"), kPreviousText);
        std::atomic<bool> done{false};
        std::set<long long> sizesSeen;
        std::thread reader([&] {
            while (!done) {
                struct stat st {};
                if (stat(At("out.h").c_str(), &st) == 0) sizesSeen.insert(static_cast<long long>(st.st_size));
            }
        });
        const Process a = Start(kExe, {At("a.bin"), At("out.h"), "blob"});
        const Process b = Start(kExe, {At("b.bin"), At("out.h"), "blob"});
        const RunResult ra = Finish(a);
        const RunResult rb = Finish(b);
        done = true;
        reader.join();
        EXPECT_EQ(ra.status, 0);
        EXPECT_EQ(rb.status, 0);
        const std::string after = ReadFile(At("out.h"));
        EXPECT_TRUE(after == textA || after == textB) << "round " << round;
        const std::set<long long> allowed = {static_cast<long long>(kPreviousText.size()),
                                             static_cast<long long>(textA.size()),
                                             static_cast<long long>(textB.size())};
        for (long long size : sizesSeen) EXPECT_EQ(allowed.count(size), 1u) << "a reader saw " << size << " bytes";
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a.bin", "b.bin", "out.h"}));
    }
}

TEST_F(OutputSafety, DevicesAndFifosAreWrittenThrough) {
    WriteFile(At("in"), RandomBytes(100000, 3));
    const RunResult toNull = RunArrgen(kExe, {At("in"), "/dev/null", "x"});
    EXPECT_EQ(toNull.status, 0);
    EXPECT_EQ(toNull.out, Report(At("in"), 100000, "/dev/null"));
    EXPECT_TRUE(Exists("/dev/null"));

    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(At("fifo")); });
    const RunResult toFifo = RunArrgen(kExe, {At("in"), At("fifo"), "x"});
    reader.join();
    EXPECT_EQ(toFifo.status, 0);
    WriteFile(At("received.h"), received);
    arrgen_test::ExpectArrayOf(At("received.h"), "x", ReadFile(At("in")));
}

TEST_F(OutputSafety, FifoWhoseReaderLeavesIsAWriteFailure) {
    WriteFile(At("in"), RandomBytes(1000000, 4));
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);
    std::thread reader([&] {
        const int fd = open(At("fifo").c_str(), O_RDONLY);
        char few[100];
        if (fd >= 0) {
            (void)read(fd, few, sizeof few);
            close(fd);
        }
    });
    const RunResult r = RunArrgen(kExe, {At("in"), At("fifo"), "x"});
    reader.join();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, Report(At("in"), 1000000, At("fifo")) + "Can't write output file: " + At("fifo") + "\n");
    EXPECT_EQ(r.err, "");
}

// A report nobody reads does not change the outcome.
TEST_F(OutputSafety, StandardOutputWhoseReaderHasLeftDoesNotFailTheRun) {
    WriteFile(At("in"), "abc");
    const Process p = Start(kExe, {At("in"), At("out.h"), "x"});
    close(p.out);
    Process rest = p;
    rest.out = open("/dev/null", O_RDONLY);
    EXPECT_EQ(Finish(rest).status, 0);
    arrgen_test::ExpectArrayOf(At("out.h"), "x", "abc");
}

// With descriptors 0 and 1 closed, OutFile could become standard output and
// take in the report; the report is long enough to leave any buffer.
TEST_F(OutputSafety, ClosedStandardDescriptorsNeverLetTheReportIntoTheOutput) {
    std::string deep = dir.path();
    for (int i = 0; i < 10; ++i) {
        deep += "/" + std::string(200, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    const std::string in = deep + "/" + std::string(100, 'i');
    const std::string out = deep + "/" + std::string(100, 'o');
    ASSERT_GT(in.size() + out.size(), 4096u);
    WriteFile(in, "closed");
    RunOptions options;
    options.closeStdinAndStdout = true;
    const RunResult r = RunArrgen(kExe, {in, out, "x"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadFile(out), "#define x_SIZE 6\r\nunsigned char x[] = {\r\n    0x63, 0x6C, 0x6F, 0x73, 0x65, 0x64 };\r\n");
}

// ---- OutFile's directory and rights -----------------------------------------

// Root runs these as an ordinary user (kNobody); anyone else is one already.

// The text is finished in TMPDIR first, then copied into OutFile with every
// signal held back: a failure or a signal during the conversion leaves
// OutFile as it was.
TEST_F(OutputSafety, WritableOutputInADirectoryThatTakesNoNewFileIsCopiedInto) {
    WriteFile(At("in"), RandomBytes(200000, 5));
    WriteFile(At("out.h"), kPreviousText);
    const ino_t inode = InodeOf(At("out.h"));
    RunOptions options = SealDirectory();

    const RunResult ok = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    EXPECT_EQ(ok.status, 0);
    arrgen_test::ExpectArrayOf(At("out.h"), "x", ReadFile(At("in")));
    EXPECT_EQ(InodeOf(At("out.h")), inode);
    const std::string converted = ReadFile(At("out.h"));

    WriteFile(At("in"), RandomBytes(300000, 6));
    options.fileSizeLimit = 1000;
    const RunResult failed = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(ReadFile(At("out.h")), converted);

    // A signal while the text is finished in TMPDIR ends the run there,
    // OutFile as it was; one during the copy into OutFile waits for its end.
    WriteFile(At("in"), RandomBytes(300000, 7));
    const std::string fresh = TextFor(At("in"), "x");
    options.fileSizeLimit = -1;
    const struct {
        const char* call;
        bool copied;
    } moments[] = {
        {"fwrite:1", false},
        {"fwrite:15", false},
#ifdef ARRGEN_GENERIC_POSIX
        // Read and written a block at a time: the first and one far in.
        {"write:1", true},
        {"write:20", true},
#else
        // In the kernel, the whole text in one call.
        {"copy_file_range:1", true},
        {"copy_file_range:1:after", true},
#endif
    };
    for (const auto& moment : moments) {
        WriteFile(At("out.h"), converted);
        arrgen_test::Held run(kExe, {At("in"), At("out.h"), "x"}, moment.call, options);
        ASSERT_TRUE(run.paused) << moment.call << ": " << run.seen;
        ASSERT_EQ(kill(run.process.pid, SIGTERM), 0);
        const RunResult r = run.Release();
        EXPECT_EQ(r.status, 128 + SIGTERM) << moment.call << ": " << r.out;
        EXPECT_TRUE(ReadFile(At("out.h")) == (moment.copied ? fresh : converted)) << moment.call;
        EXPECT_EQ(InodeOf(At("out.h")), inode) << moment.call;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << moment.call;
    }
    chmod(dir.path().c_str(), 0755);
}

// No file for the text can be made anywhere: OutFile's directory takes no new
// file and there is no temporary directory. OutFile itself is written, the
// same file all along, and a run that fails leaves it empty.
TEST_F(OutputSafety, OutFileThatNoTextCanBeMadeForIsWrittenInPlaceAndEmptiedOnFailure) {
    WriteFile(At("in"), RandomBytes(200000, 10));
    WriteFile(At("out.h"), kPreviousText);
    const ino_t inode = InodeOf(At("out.h"));
    RunOptions options = SealDirectory();
    options.environment = {"TMPDIR=" + At("no-such-directory")};

    const RunResult ok = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    EXPECT_EQ(ok.status, 0);
    arrgen_test::ExpectArrayOf(At("out.h"), "x", ReadFile(At("in")));
    EXPECT_EQ(InodeOf(At("out.h")), inode);

    // A text that differs from the one OutFile holds (another name) is
    // written into it, and does not fit.
    options.fileSizeLimit = 100000;
    const RunResult failed = RunArrgen(kExe, {At("in"), At("out.h"), "y"}, options);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(failed.status, 255);
    EXPECT_EQ(ReadFile(At("out.h")), "");
    EXPECT_EQ(InodeOf(At("out.h")), inode);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

// Rival runs that can only write OutFile in place take turns at it: each
// ends with 0 and OutFile holds one run's complete text, never one run's
// start and another's end.
TEST_F(OutputSafety, RivalRunsInPlaceWriteOneAfterAnother) {
    std::vector<std::string> expected;
    for (int i = 0; i < 2; ++i) {
        const std::string in = At("in" + std::to_string(i));
        WriteFile(in, RandomBytes(static_cast<std::size_t>(600000 + 100000 * i), static_cast<unsigned>(60 + i)));
        expected.push_back(TextFor(in, "x"));
    }
    for (int round = 0; round < 12; ++round) {
        WriteFile(At("out.h"), kPreviousText);
        RunOptions options = SealDirectory();
        options.environment = {"TMPDIR=" + At("no-such-directory")};
        const Process first = Start(kExe, {At("in0"), At("out.h"), "x"}, options);
        const Process second = Start(kExe, {At("in1"), At("out.h"), "x"}, options);
        const RunResult a = Finish(first);
        const RunResult b = Finish(second);
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(a.status, 0) << "round " << round << ": " << a.out;
        EXPECT_EQ(b.status, 0) << "round " << round << ": " << b.out;
        const std::string after = ReadFile(At("out.h"));
        EXPECT_TRUE(after == expected[0] || after == expected[1]) << "round " << round << ": a mixed text";
    }
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in0", "in1", "out.h"}));
}

TEST_F(OutputSafety, OutputTheUserMayNotWriteIsRefusedBeforeAnythingIsCreated) {
    WriteFile(At("in"), "ro");
    WriteFile(At("out.h"), kPreviousText);
    ASSERT_EQ(chmod(At("out.h").c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // the directory would take a new file
    RunOptions options;
    options.user = kNobody;
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, InputReport(At("in"), 2) + "Can't open output file: " + At("out.h") + "\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));

    if (geteuid() == 0) {
        // Root may write it, and the file stays read-only.
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
        arrgen_test::ExpectArrayOf(At("out.h"), "x", "ro");
        EXPECT_EQ(ModeOf(At("out.h")), 0444u);
    }
    chmod(dir.path().c_str(), 0755);
}

// ---- a late write error, reported at the close ---------------------------------

// Each way the text reaches OutFile, with the close of its stream failing
// after every byte was written (a network file system, a quota): the run
// fails with status 255 and OutFile is as the way promises: the old text
// where it is replaced or copied into (the close comes before OutFile
// changes), nothing where it is new, and empty where it was written in
// place.
struct CloseCase {
    const char* label;
    bool existing;         // OutFile exists before the run
    bool sealedDirectory;  // OutFile's directory takes no new file
    bool noScratch;        // and no finished text can be made elsewhere either
    const char* after;     // OutFile's text after the run; null: no OutFile
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.label; }

class FailingClose : public OutputSafety, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(FailingClose, FailsTheRunAndLeavesOutFileAsItsWayPromises) {
    const CloseCase c = GetParam();
    WriteFile(At("in"), RandomBytes(100000, 9));
    if (c.existing) {
        WriteFile(At("out.h"), kPreviousText);
        ASSERT_EQ(chmod(At("out.h").c_str(), 0666), 0);
    }
    const ino_t inode = c.existing ? InodeOf(At("out.h")) : 0;
    RunOptions options;
    options.environment = {"LD_PRELOAD=" ARRGEN_FAILING_CLOSE_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.sealedDirectory) {
        // Root writes anywhere: the run is another user's then.
        ASSERT_EQ(chmod(dir.path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
        options.user = kNobody;
    }
    if (c.noScratch) options.environment.push_back("TMPDIR=" + At("no-such-directory"));

    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, Report(At("in"), 100000, At("out.h")) + "Can't write output file: " + At("out.h") + "\n");
    if (c.after == nullptr) {
        EXPECT_FALSE(Exists(At("out.h")));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in"}));
        return;
    }
    const std::string after = ReadFile(At("out.h"));
    EXPECT_TRUE(after == c.after) << "OutFile holds " << after.size() << " bytes, not the " << std::strlen(c.after)
                                  << " expected";
    EXPECT_EQ(InodeOf(At("out.h")), inode);
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

INSTANTIATE_TEST_SUITE_P(
    EveryWay, FailingClose,
    ::testing::Values(CloseCase{"replace", true, false, false, kPreviousText.c_str()},
                      CloseCase{"replace_new_file", false, false, false, nullptr},
                      CloseCase{"copy_in", true, true, false, kPreviousText.c_str()},
                      CloseCase{"in_place", true, true, true, ""}),
    [](const ::testing::TestParamInfo<CloseCase>& param) { return std::string(param.param.label); });

TEST_F(OutputSafety, WriteThroughWhoseCloseFailsIsAWriteFailure) {
    WriteFile(At("in"), "abc");
    RunOptions options;
    options.environment = {"LD_PRELOAD=" ARRGEN_FAILING_CLOSE_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = RunArrgen(kExe, {At("in"), "/dev/null", "x"}, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, Report(At("in"), 3, "/dev/null") + "Can't write output file: /dev/null\n");
}

// ---- the input changes while it is read ------------------------------------

// OutFile is a FIFO the test reads slowly, so that the input is rewritten
// while the tool is part-way through it; the size stays the same, and the
// modification time is even put back.
TEST_F(OutputSafety, InputRewrittenInPlaceWithTheSameSizeIsRefused) {
    const std::string original = RandomBytes(2 << 20, 6);
    WriteFile(At("in"), original);
    struct timespec old[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, At("in").c_str(), old, 0), 0);
    ASSERT_EQ(mkfifo(At("fifo").c_str(), 0600), 0);

    const Process p = Start(kExe, {At("in"), At("fifo"), "x"});
    const int fifo = open(At("fifo").c_str(), O_RDONLY);
    ASSERT_GE(fifo, 0);
    char buffer[65536];
    ASSERT_GT(read(fifo, buffer, 1000), 0);
    {
        const int fd = open(At("in").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string rewritten = RandomBytes(original.size(), 7);
        ASSERT_EQ(write(fd, rewritten.data(), rewritten.size()), static_cast<ssize_t>(rewritten.size()));
        close(fd);
        ASSERT_EQ(utimensat(AT_FDCWD, At("in").c_str(), old, 0), 0);
    }
    while (read(fifo, buffer, sizeof buffer) > 0) {
    }
    close(fifo);
    const RunResult r = Finish(p);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Report(At("in"), 2 << 20, At("fifo")) + "Can't read source file: " + At("in") + "\n");
}

// ---- streams and the scratch file --------------------------------------------

TEST_F(OutputSafety, ScratchFileThatCannotBeWrittenIsReported) {
    WriteFile(At("out.h"), kPreviousText);
    RunOptions options;
    options.fileSizeLimit = 50000;  // the scratch file is limited too
    const RunResult r = RunOnPipe(kExe, {"/dev/stdin", At("out.h"), "x"}, RandomBytes(200000, 8), options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't buffer source file: /dev/stdin\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);

    options.fileSizeLimit = -1;
    options.environment = {"TMPDIR=" + At("no-such-directory")};
    const RunResult missing = RunOnPipe(kExe, {"/dev/stdin", At("out.h"), "x"}, RandomBytes(200000, 8), options);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Can't buffer source file: /dev/stdin\n");
}

// A writable directory outside /tmp, where the test's own files stay
// writable while /tmp is made read-only; empty when there is none.
std::string OutsideTmp() {
    for (const std::string& candidate : {std::string(ARRGEN_TEST_BUILD_DIR), std::string("/var/tmp"),
                                         std::string("/dev/shm")}) {
        char* real = realpath(candidate.c_str(), nullptr);
        const std::string resolved = real != nullptr ? real : "";
        std::free(real);
        if (!resolved.empty() && resolved != "/tmp" && resolved.rfind("/tmp/", 0) != 0 &&
            access(resolved.c_str(), W_OK) == 0) {
            return resolved;
        }
    }
    return "";
}

// In a private mount namespace: /tmp read-only, and a tiny full file system.
class ScratchSpace : public ::testing::Test {
protected:
    void SetUp() override {
        if (base_.empty()) GTEST_SKIP() << "no writable directory outside /tmp";
        if (!arrgen_test::PrivateMountNamespaces()) {
            GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
        }
    }
    // Runs arrgen with /tmp read-only and a full file system at At("full").
    RunResult Run(const std::vector<std::string>& args, const std::string& pipeBytes, bool withPipe,
                  std::vector<std::string> environment = {}) {
        mkdir(At("full").c_str(), 0755);
        std::vector<std::string> command = {
            "--mount", "--propagation", "private", "sh", "-c",
            "mount --bind /tmp /tmp && mount -o remount,bind,ro /tmp && "
            "mount -t tmpfs -o size=4k none \"$1\" && shift && exec \"$@\"",
            "sh", At("full"), kExe};
        command.insert(command.end(), args.begin(), args.end());
        RunOptions options;
        options.environment = std::move(environment);
        if (withPipe) return RunOnPipe("/usr/bin/unshare", command, pipeBytes, options);
        return RunArrgen("/usr/bin/unshare", command, options);
    }
    std::string At(const std::string& name) const { return dir / name; }
    std::string base_ = OutsideTmp();
    TempDir dir{base_.empty() ? arrgen_test::TemporaryDirectory() : base_};
};

TEST_F(ScratchSpace, ReadOnlyTmpStillConvertsEmptyFilesShortPipesAndLongPipesInTmpdir) {
    WriteFile(At("empty"), "");
    const RunResult empty = Run({At("empty"), At("e.h"), "e"}, "", false);
    EXPECT_EQ(empty.status, 0) << empty.out << empty.err;
    EXPECT_EQ(ReadFile(At("e.h")), "#define e_SIZE 0\r\nunsigned char e[] = {\r\n    0x00 };\r\n");

    for (std::size_t size : {std::size_t{100}, std::size_t{8192}}) {
        const std::string bytes = RandomBytes(size, 9);
        const RunResult shortPipe = Run({"/dev/stdin", At("s.h"), "s"}, bytes, true);
        EXPECT_EQ(shortPipe.status, 0) << size << shortPipe.out << shortPipe.err;
        arrgen_test::ExpectArrayOf(At("s.h"), "s", bytes);
    }

    const std::string bytes = RandomBytes(300000, 10);
    const RunResult inTmp = Run({"/dev/stdin", At("l.h"), "l"}, bytes, true, {"TMPDIR="});
    EXPECT_EQ(inTmp.status, 1);
    EXPECT_EQ(inTmp.out, "Can't buffer source file: /dev/stdin\n");
    mkdir(At("scratch").c_str(), 0755);
    const RunResult inTmpdir = Run({"/dev/stdin", At("l.h"), "l"}, bytes, true, {"TMPDIR=" + At("scratch")});
    EXPECT_EQ(inTmpdir.status, 0) << inTmpdir.out << inTmpdir.err;
    arrgen_test::ExpectArrayOf(At("l.h"), "l", bytes);
    EXPECT_EQ(Names(At("scratch")), std::vector<std::string>{});
}

TEST_F(ScratchSpace, FullTmpdirIsReportedForALongPipe) {
    WriteFile(At("out.h"), kPreviousText);
    const RunResult r =
        Run({"/dev/stdin", At("out.h"), "x"}, RandomBytes(300000, 11), true, {"TMPDIR=" + At("full")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Can't buffer source file: /dev/stdin\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
}

}  // namespace
