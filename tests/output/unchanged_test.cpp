// An OutFile that already holds, byte for byte, the text a run makes is left
// as it was: the same file, its times, owner, mode, links and access list, no
// file made beside it, and the report and status of any successful run; so a
// build tool that looks at OutFile's time sees nothing to rebuild. Each way
// the text could go into OutFile (replaced, written into from a finished
// text, written in place), with near misses that must still be replaced, rival
// runs, and signals while the text is compared.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/posix_files.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::ExpectArrayOf;
using arrgen_test::Finish;
using arrgen_test::InodeOf;
using arrgen_test::ModeOf;
using arrgen_test::Names;
using arrgen_test::Process;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::Report;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::Start;
using arrgen_test::WaitForLine;
using arrgen_test::WriteFile;
using arrgen_test::kNobody;

const std::string kExe = ARRGEN_EXE;

// Everything of OutFile that a rewrite or a replacement would change.
struct Seen {
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
    std::string acl;
};

Seen SeenOf(const std::string& path) {
    Seen seen;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return seen;
    seen = Seen{st.st_ino, st.st_mtim, st.st_ctim, st.st_mode & 07777, st.st_uid, st.st_gid, st.st_nlink,
                arrgen_test::AccessAclOf(path)};
    return seen;
}

// Sets `path`'s times years back, so that any write shows in them however
// soon it comes.
void Backdate(const std::string& path) {
    const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0) << path;
}

void ExpectSame(const Seen& before, const Seen& after, const std::string& label) {
    EXPECT_EQ(after.inode, before.inode) << label;
    EXPECT_TRUE(after.modified.tv_sec == before.modified.tv_sec && after.modified.tv_nsec == before.modified.tv_nsec)
        << label << ": modification time changed";
    EXPECT_TRUE(after.changed.tv_sec == before.changed.tv_sec && after.changed.tv_nsec == before.changed.tv_nsec)
        << label << ": change time changed";
    EXPECT_EQ(after.mode, before.mode) << label;
    EXPECT_EQ(after.owner, before.owner) << label;
    EXPECT_EQ(after.group, before.group) << label;
    EXPECT_EQ(after.links, before.links) << label;
    EXPECT_EQ(after.acl, before.acl) << label;
}

// The way the text would go into OutFile.
struct Way {
    const char* label;
    bool named;    // the file system has no anonymous files: a hidden name beside OutFile
    bool sealed;   // OutFile's directory takes no new file: written into from a finished text
    bool inPlace;  // and there is no temporary directory either: OutFile written in place
    int signal;    // the signal the kill test sends
};

void PrintTo(const Way& w, std::ostream* os) { *os << w.label; }

const Way kWays[] = {
    {"replaced", false, false, false, SIGKILL},
    {"replaced_named", true, false, false, SIGTERM},
    {"copied_into", false, true, false, SIGKILL},
    {"in_place", false, true, true, SIGKILL},
};

class Unchanged : public arrgen_test::CliTest, public ::testing::WithParamInterface<Way> {
protected:
    void TearDown() override { chmod(dir.path().c_str(), 0755); }

    // OutFile holds `text`, with the mode the way needs: one that a run as
    // another user may write where the directory is sealed.
    void Hold(const std::string& text) {
        WriteFile(At("out.h"), text);
        ASSERT_EQ(chmod(At("out.h").c_str(), GetParam().sealed ? 0666 : 0640), 0);
        Backdate(At("out.h"));
    }

    // Options for a run the way the parameter says; seals the directory
    // (TearDown opens it again).
    RunOptions Seal() {
        const Way& way = GetParam();
        RunOptions options;
        if (way.named) options.environment = arrgen_test::kNoAnonymousFiles;
        if (way.inPlace) options.environment = {"TMPDIR=" + At("no-such-directory")};
        if (way.sealed) {
            // Root writes anywhere: the run is then another user's.
            EXPECT_EQ(chmod(dir.path().c_str(), geteuid() == 0 ? 0755 : 0555), 0);
            if (geteuid() == 0) options.user = kNobody;
        }
        return options;
    }
    void Unseal() { chmod(dir.path().c_str(), 0755); }
};

// Empty, a few bytes and several of the writer's blocks: the run reports as
// any successful one and OutFile is not touched.
TEST_P(Unchanged, OutFileThatHoldsTheTextIsLeftAsItWas) {
    const std::string inputs[] = {"", "Hello, World!", RandomBytes(300000, 5)};
    for (const std::string& input : inputs) {
        const std::string label = std::to_string(input.size()) + " bytes";
        WriteFile(At("in"), input);
        Hold(TextFor(At("in"), "blob"));
        const Seen before = SeenOf(At("out.h"));
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "blob"}, Seal());
        Unseal();
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.out, Report(At("in"), static_cast<long long>(input.size()), At("out.h"))) << label;
        ExpectSame(before, SeenOf(At("out.h")), label);
        ExpectArrayOf(At("out.h"), "blob", input);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << label;
    }
}

// One byte more or less, or one byte different anywhere (the first block,
// a block far in, the very last byte): the new text is put in place.
TEST_P(Unchanged, OutFileThatDiffersByOneByteGetsTheNewText) {
    const std::string input = RandomBytes(300000, 6);
    WriteFile(At("in"), input);
    const std::string text = TextFor(At("in"), "blob");
    const auto changedAt = [&](std::size_t at) {
        std::string near = text;
        near[at] = near[at] == 'x' ? 'y' : 'x';
        return near;
    };
    const struct {
        const char* label;
        std::string held;
    } nearMisses[] = {
        {"one byte more", text + "\n"},
        {"one byte less", text.substr(0, text.size() - 1)},
        {"the first byte", changedAt(0)},
        {"a byte far in", changedAt(1200000)},
        {"the last byte", changedAt(text.size() - 1)},
        {"the old text", arrgen_test::kPreviousText},
    };
    for (const auto& near : nearMisses) {
        Hold(near.held);
        const ino_t inode = InodeOf(At("out.h"));
        const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "blob"}, Seal());
        Unseal();
        EXPECT_EQ(r.status, 0) << near.label << ": " << r.out;
        EXPECT_TRUE(ReadFile(At("out.h")) == text) << near.label << ": OutFile does not hold the new text";
        if (GetParam().sealed) {
            EXPECT_EQ(InodeOf(At("out.h")), inode) << near.label;
        }
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << near.label;
    }
}

// Whether `pid` has ended (it is not reaped), or waits for its turn at a
// file (a lock held by another run); false after 30 s of neither.
bool EndedOrWaitingForATurn(pid_t pid) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < giveUp) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return true;
        }
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        wchan >> where;
        if (where.find("lk") != std::string::npos || where.find("lock") != std::string::npos) return true;
        // Where the kernel does not tell where a process sleeps, its lock
        // table shows a waiter: "2: -> POSIX ADVISORY WRITE <pid> ...".
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find("->") != std::string::npos && line.find(" " + std::to_string(pid) + " ") != std::string::npos) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A rival run putting another text in OutFile while this one compares (held
// at its first read of OutFile, one far in, its last), every way, in place
// too: the rival replaces OutFile beside the comparison or waits for its
// turn at OutFile, so both succeed and the later run's text stays, complete.
TEST_P(Unchanged, RivalRunsWhileTheTextIsComparedLeaveOneCompleteText) {
    WriteFile(At("a"), RandomBytes(300000, 7));  // 30 blocks of text
    WriteFile(At("b"), RandomBytes(300000, 8));
    const std::string textA = TextFor(At("a"), "blob");
    const std::string textB = TextFor(At("b"), "blob");
    for (const char* call : {"pread:1", "pread:15", "pread:30"}) {
        Hold(textA);
        const RunOptions options = Seal();
        arrgen_test::Held comparing(kExe, {At("a"), At("out.h"), "blob"}, call, options);
        ASSERT_TRUE(comparing.paused) << call << ": " << comparing.seen;
        const Process rival = Start(kExe, {At("b"), At("out.h"), "blob"}, options);
        EXPECT_TRUE(EndedOrWaitingForATurn(rival.pid)) << call << ": the rival neither ended nor waited";
        const RunResult compared = comparing.Release();
        const RunResult rivalled = Finish(rival);
        Unseal();
        EXPECT_EQ(compared.status, 0) << call << ": " << compared.out;
        EXPECT_EQ(rivalled.status, 0) << call << ": " << rivalled.out;
        EXPECT_TRUE(ReadFile(At("out.h")) == textB) << call << ": not the later run's complete text";
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"a", "b", "out.h"})) << call;
    }
}

// A signal at the comparison's first read of OutFile, one far in, and its
// last: OutFile as it was, nothing beside.
TEST_P(Unchanged, KilledWhileTheTextIsComparedLeavesOutFileAndNothingElse) {
    WriteFile(At("in"), RandomBytes(300000, 9));
    Hold(TextFor(At("in"), "big"));
    const Seen before = SeenOf(At("out.h"));
    for (const char* call : {"pread:1", "pread:15", "pread:30", "pread:30:after"}) {
        arrgen_test::Held run(kExe, {At("in"), At("out.h"), "big"}, call, Seal());
        ASSERT_TRUE(run.paused) << call << ": " << run.seen;
        ASSERT_EQ(kill(run.process.pid, GetParam().signal), 0);
        const RunResult r = run.Release();
        Unseal();
        EXPECT_EQ(r.status, 128 + GetParam().signal) << call << ": " << r.out;
        ExpectSame(before, SeenOf(At("out.h")), call);
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << call;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryWay, Unchanged, ::testing::ValuesIn(kWays),
                         [](const ::testing::TestParamInfo<Way>& param) { return param.param.label; });

using UnchangedAccess = arrgen_test::CliTest;

// What may not be read cannot be compared: it is replaced as ever, its
// access kept. What may not be written is refused as ever, though it holds
// the text. Both as another user: root reads and writes anything.
TEST_F(UnchangedAccess, OutFileThatMayNotBeReadIsReplacedAndOneThatMayNotBeWrittenRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    WriteFile(At("in"), "unreadable");
    const std::string text = TextFor(At("in"), "x");
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    RunOptions options;
    options.user = kNobody;

    WriteFile(At("wo.h"), text);
    ASSERT_EQ(chown(At("wo.h").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(At("wo.h").c_str(), 0200), 0);
    const ino_t inode = InodeOf(At("wo.h"));
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("wo.h"), "x"}, options).status, 0);
    EXPECT_NE(InodeOf(At("wo.h")), inode) << "an OutFile that may not be read was not replaced";
    EXPECT_EQ(ModeOf(At("wo.h")), 0200u);
    EXPECT_TRUE(ReadFile(At("wo.h")) == text);

    WriteFile(At("ro.h"), text);
    ASSERT_EQ(chmod(At("ro.h").c_str(), 0444), 0);
    const Seen before = SeenOf(At("ro.h"));
    const RunResult r = RunArrgen(kExe, {At("in"), At("ro.h"), "x"}, options);
    chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, arrgen_test::InputReport(At("in"), 10) + "Can't open output file: " + At("ro.h") + "\n");
    ExpectSame(before, SeenOf(At("ro.h")), "read-only");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "ro.h", "wo.h"}));
}

// Through a symbolic link, and with a second hard link: the file the links
// lead to is left alone, and so are the links.
TEST_F(UnchangedAccess, LinksToAnOutFileThatHoldsTheTextAreKept) {
    WriteFile(At("in"), RandomBytes(100000, 11));
    const std::string text = TextFor(At("in"), "x");
    ASSERT_EQ(mkdir(At("sub").c_str(), 0755), 0);
    WriteFile(At("sub/real.h"), text);
    ASSERT_EQ(link(At("sub/real.h").c_str(), At("hard.h").c_str()), 0);
    ASSERT_EQ(symlink("sub/real.h", At("out.h").c_str()), 0);
    Backdate(At("sub/real.h"));
    const Seen before = SeenOf(At("sub/real.h"));
    for (const char* name : {"out.h", "hard.h"}) {
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At(name), "x"}).status, 0) << name;
        ExpectSame(before, SeenOf(At("sub/real.h")), name);
    }
    struct stat st {};
    ASSERT_EQ(lstat(At("out.h").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"hard.h", "in", "out.h", "sub"}));
    EXPECT_EQ(Names(At("sub")), (std::vector<std::string>{"real.h"}));
}

}  // namespace

namespace {

using UnchangedReadOnly = arrgen_test::CliTest;

// An OutFile that holds the text is only read: a watch on its directory
// sees it opened and closed for reading, never modified, closed after a
// write, nor any name made or removed beside it.
TEST_F(UnchangedReadOnly, AWatcherSeesNoWriteAndNoNameMade) {
    ARRGEN_NEEDS_LINUX_KERNEL("anonymous files (O_TMPFILE)");
    WriteFile(At("in"), RandomBytes(300000, 12));
    WriteFile(At("out.h"), TextFor(At("in"), "x"));
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(),
                                IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB),
              0);
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}).status, 0);
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    std::string seen;
    for (ssize_t at = 0; got > 0 && at < got;) {
        const inotify_event* event = reinterpret_cast<const inotify_event*>(events + at);
        seen += std::string(event->len > 0 ? event->name : "(the directory)") + " mask " + std::to_string(event->mask) + "; ";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    close(watch);
    EXPECT_EQ(seen, "") << "events of an unchanged run";
}

volatile sig_atomic_t gLeaseBroken = 0;
int gLeased = -1;
void OnLeaseBreak(int) {
    gLeaseBroken = 1;
    fcntl(gLeased, F_SETLEASE, F_UNLCK);  // let the writer go on at once
}

// A reader's lease on OutFile (a file server's, an indexer's) is not broken
// by a run whose text OutFile holds: no open for writing.
TEST_F(UnchangedReadOnly, AReadLeaseIsNotBroken) {
    WriteFile(At("in"), "leased");
    WriteFile(At("out.h"), TextFor(At("in"), "x"));
    gLeased = open(At("out.h").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gLeased, 0);
    struct sigaction action {};
    action.sa_handler = OnLeaseBreak;
    struct sigaction saved {};
    ASSERT_EQ(sigaction(SIGIO, &action, &saved), 0);
    gLeaseBroken = 0;
    if (fcntl(gLeased, F_SETLEASE, F_RDLCK) != 0) {
        close(gLeased);
        sigaction(SIGIO, &saved, nullptr);
        GTEST_SKIP() << "no leases here";
    }
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
    const int lease = fcntl(gLeased, F_GETLEASE);
    fcntl(gLeased, F_SETLEASE, F_UNLCK);
    close(gLeased);
    sigaction(SIGIO, &saved, nullptr);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(gLeaseBroken, 0) << "the run broke the reader's lease";
    EXPECT_EQ(lease, F_RDLCK);
}

// A container's build tree: OutFile in overlayfs's lower layer, holding the
// text. An unchanged run copies nothing up, and its change time stays.
TEST_F(UnchangedReadOnly, OverlayLowerLayerIsNotCopiedUp) {
    if (!arrgen_test::PrivateMountNamespaces()) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    for (const char* d : {"lower", "upper", "work", "merged"}) ASSERT_EQ(mkdir(At(d).c_str(), 0755), 0);
    WriteFile(At("in"), RandomBytes(100000, 13));
    WriteFile(At("lower/out.h"), TextFor(At("in"), "x"));
    const std::string script =
        "mount -t overlay overlay -o \"lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work\" \"$1/merged\" || exit 77; "
        "before=$(stat -c %Z \"$1/merged/out.h\"); \"$0\" \"$1/in\" \"$1/merged/out.h\" x > /dev/null || exit 1; "
        "after=$(stat -c %Z \"$1/merged/out.h\"); [ \"$before\" = \"$after\" ] || exit 2; ls -A \"$1/upper\"";
    const RunResult r =
        RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, kExe, dir.path()});
    if (r.status == 77) GTEST_SKIP() << "overlayfs refused here";
    EXPECT_EQ(r.status, 0) << "1: the run failed; 2: the change time moved. " << r.err;
    EXPECT_EQ(r.out, "") << "copied up into the upper layer";
}

}  // namespace
