// End to end, on Linux: OutFile at the edges of what a system allows. Paths
// as long as the kernel takes, a current directory deeper than any path,
// directories that take names but remove none, renames the kernel refuses,
// owners, ACLs, file systems without modes, closed standard descriptors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <linux/fs.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/posix_files.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::AccessAclOf;
using arrgen_test::ExpectArrayOf;
using arrgen_test::InodeOf;
using arrgen_test::ModeOf;
using arrgen_test::Names;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::Report;
using arrgen_test::RunArrgen;
using arrgen_test::RunOnPipe;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::WriteFile;

const std::string kExe = ARRGEN_EXE;
using arrgen_test::kNoAnonymousFiles;
using arrgen_test::kNobody;
using arrgen_test::kPreviousText;
constexpr int kOtherUser = 12345;


// arrgen under strace with one call made to fail at each use.
// strace's arguments for that run. A sanitizer build's leak check cannot
// run under a tracer, and a preloaded library must not stop it.
std::vector<std::string> Injected(const std::string& call, const std::string& error,
                                  const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                    "-e", "inject=" + call + ":error=" + error,
                                    "-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", kExe};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

class OutputEdges : public arrgen_test::CliTest {
protected:
    // A replacement that cannot be given OutFile's attributes (fsetxattr
    // refused): `input`'s text is written into OutFile, the same file. False,
    // with nothing run, where strace is not installed.
    bool WrittenIntoWhenAnAttributeIsRefused(const std::string& input) {
        const std::string strace = arrgen_test::StracePath();
        if (strace.empty()) return false;
        const ino_t inode = InodeOf(At("out.h"));
        WriteFile(At("in"), input);
        const RunResult r = RunArrgen(strace, Injected("fsetxattr", "EOPNOTSUPP", {At("in"), At("out.h"), "x"}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ExpectArrayOf(At("out.h"), "x", input);
        EXPECT_EQ(InodeOf(At("out.h")), inode);
        return true;
    }
};

// ---- paths -----------------------------------------------------------------

// A path of exactly `total` bytes under `base` whose last component has
// `last` bytes; its directories are made.
std::string PathOfLength(const std::string& base, std::size_t total, std::size_t last) {
    std::string path = base;
    mkdir(base.c_str(), 0755);
    const std::size_t directories = total - last - 1;
    while (path.size() < directories) {
        // Never a last directory of a single letter or none.
        const std::size_t room = directories - path.size() - 1;
        path += "/" + std::string(room > 200 && room < 205 ? 100 : room > 200 ? 200 : room, 'd');
        mkdir(path.c_str(), 0755);
    }
    return path + "/" + std::string(last, 'f');
}

TEST_F(OutputEdges, PathsAsLongAsTheKernelTakesAreWrittenAndReplaced) {
    WriteFile(At("in"), "long");
    struct Case {
        std::size_t total;
        std::size_t last;
    };
    // A short last name leaves no room for a suffix on the whole path; a
    // long one needs a shorter hidden name.
    for (const Case c : {Case{4088, 5}, Case{4095, 5}, Case{4095, 240}, Case{At("q").size() + 256, 255}}) {
        for (bool named : {false, true}) {
            const std::string out = PathOfLength(At(c.last == 255 ? "q" : "p" + std::to_string(c.total)), c.total, c.last);
            ASSERT_EQ(out.size(), c.total);
            const std::string label = std::to_string(c.total) + (named ? " named" : " anonymous");
            RunOptions options;
            if (named) options.environment = kNoAnonymousFiles;
            for (const char* round : {"new", "replaced"}) {
                const RunResult r = RunArrgen(kExe, {At("in"), out, "x"}, options);
                EXPECT_EQ(r.status, 0) << label << " " << round;
                EXPECT_EQ(r.out, Report(At("in"), 4, out)) << label;
                ExpectArrayOf(out, "x", "long");
                EXPECT_EQ(Names(out.substr(0, out.rfind('/'))), std::vector<std::string>{std::string(c.last, 'f')})
                    << label << " " << round;
            }
            unlink(out.c_str());
        }
    }
}

// A relative symbolic link in a directory deeper than any path can name:
// it is followed from its own directory, never written through in place.
TEST_F(OutputEdges, LinkInACurrentDirectoryDeeperThanAnyPathIsFollowed) {
    int at = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(at, 0);
    const std::string component(250, 'c');
    for (int depth = 0; depth < 20; ++depth) {  // 5 KiB deep
        ASSERT_EQ(mkdirat(at, component.c_str(), 0755), 0);
        const int next = openat(at, component.c_str(), O_RDONLY | O_DIRECTORY);
        close(at);
        at = next;
        ASSERT_GE(at, 0);
    }
    ASSERT_EQ(symlinkat("target.h", at, "link.h"), 0);
    const int target = openat(at, "target.h", O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(target, kPreviousText.data(), kPreviousText.size()), static_cast<ssize_t>(kPreviousText.size()));
    close(target);
    WriteFile(At("in"), RandomBytes(100000, 12));
    const auto readTarget = [at] {
        std::string text;
        const int fd = openat(at, "target.h", O_RDONLY);
        char buffer[65536];
        for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
        if (fd >= 0) close(fd);
        return text;
    };

    RunOptions options;
    options.cwdFd = at;
    options.fileSizeLimit = 1000;
    const RunResult failed = RunArrgen(kExe, {At("in"), "link.h", "x"}, options);
    EXPECT_EQ(failed.status, 255) << failed.out << failed.err;
    EXPECT_EQ(readTarget(), kPreviousText);

    options.fileSizeLimit = -1;
    const RunResult ok = RunArrgen(kExe, {At("in"), "link.h", "x"}, options);
    EXPECT_EQ(ok.status, 0) << ok.out;
    WriteFile(At("copy.h"), readTarget());
    ExpectArrayOf(At("copy.h"), "x", ReadFile(At("in")));
    struct stat st {};
    ASSERT_EQ(fstatat(at, "link.h", &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    close(at);
    // Deeper than std::filesystem can remove by path.
    EXPECT_EQ(std::system(("rm -rf '" + At(component) + "'").c_str()), 0);
}

// ---- directories that take names but remove none -------------------------

// Sets or clears the append-only flag of a directory; false where the file
// system or the process's rights do not allow it.

TEST_F(OutputEdges, AppendOnlyDirectoryGetsNoNameButOutFile) {
    ARRGEN_NEEDS_LINUX_KERNEL("view of Linux's file flags");
    mkdir(At("a").c_str(), 0755);
    const arrgen_test::AppendOnlyFlag flag(At("a"));
    if (!flag.set) GTEST_SKIP() << "no append-only directories here (needs root and ext2/3/4, XFS or Btrfs)";
    WriteFile(At("in"), RandomBytes(50000, 13));
    WriteFile(At("a/old.h"), kPreviousText);

    for (bool named : {false, true}) {
        const std::string label = named ? "named" : "anonymous";
        RunOptions options;
        if (named) options.environment = kNoAnonymousFiles;
        const std::string fresh = At(named ? "a/new-named.h" : "a/new.h");
        EXPECT_EQ(RunArrgen(kExe, {At("in"), fresh, "x"}, options).status, 0) << label;
        ExpectArrayOf(fresh, "x", ReadFile(At("in")));
        const ino_t inode = InodeOf(At("a/old.h"));
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("a/old.h"), "x"}, options).status, 0) << label;
        ExpectArrayOf(At("a/old.h"), "x", ReadFile(At("in")));
        EXPECT_EQ(InodeOf(At("a/old.h")), inode) << label;

        // A failure: the text (another name's), anonymous beside OutFile or
        // in TMPDIR, never reached OutFile.
        options.fileSizeLimit = 1000;
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("a/old.h"), "y"}, options).status, 255) << label;
        EXPECT_EQ(ReadFile(At("a/old.h")), ReadFile(fresh)) << label;
        WriteFile(At("a/old.h"), ReadFile(fresh));
    }
    EXPECT_EQ(Names(At("a")), (std::vector<std::string>{"new-named.h", "new.h", "old.h"}));
}

// A directory the user may write and search but not read is opened only as a
// place; its append-only flag is still seen, so no name is made there.
TEST_F(OutputEdges, AppendOnlyDirectoryTheUserCannotReadGetsNoName) {
    ARRGEN_NEEDS_LINUX_KERNEL("view of Linux's file flags");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a directory another user cannot read";
    mkdir(At("a").c_str(), 0733);
    ASSERT_EQ(chmod(At("a").c_str(), 0733), 0);
    WriteFile(At("a/out.h"), kPreviousText);
    ASSERT_EQ(chown(At("a/out.h").c_str(), kNobody, kNobody), 0);
    const arrgen_test::AppendOnlyFlag flag(At("a"));
    if (!flag.set) GTEST_SKIP() << "no append-only directories here (needs root and ext2/3/4, XFS or Btrfs)";
    WriteFile(At("in"), RandomBytes(40000, 21));
    RunOptions options;
    options.user = kNobody;
    const RunResult r = RunArrgen(kExe, {At("in"), At("a/out.h"), "x"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectArrayOf(At("a/out.h"), "x", ReadFile(At("in")));
    EXPECT_EQ(Names(At("a")), std::vector<std::string>{"out.h"});
}

// ---- renames the kernel refuses --------------------------------------------

TEST_F(OutputEdges, BindMountedOutFileIsCopiedInto) {
    if (!arrgen_test::PrivateMountNamespaces()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    WriteFile(At("in"), RandomBytes(30000, 14));
    for (bool named : {false, true}) {
        WriteFile(At("mounted.h"), kPreviousText);
        WriteFile(At("source.h"), kPreviousText);
        RunOptions options;
        if (named) options.environment = kNoAnonymousFiles;
        const RunResult r = RunArrgen("/usr/bin/unshare",
                                      {"--mount", "--propagation", "private", "sh", "-c",
                                       "mount --bind \"$1\" \"$2\" && exec \"$0\" \"$3\" \"$2\" x", kExe,
                                       At("source.h"), At("mounted.h"), At("in")},
                                      options);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ExpectArrayOf(At("source.h"), "x", ReadFile(At("in")));  // what was mounted there
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "mounted.h", "source.h"}));
    }
}

// Rivals that all copy into one OutFile copy one after another: each leaves
// a complete text, never one run's text with another's tail.
TEST_F(OutputEdges, RunsThatCopyIntoOneOutFileAtOnceEachLeaveACompleteText) {
    if (!arrgen_test::PrivateMountNamespaces()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i) {
        const std::string in = At("in" + std::to_string(i));
        WriteFile(in, RandomBytes(static_cast<std::size_t>(400000 - 40000 * i), static_cast<unsigned>(30 + i)));
        texts.push_back(TextFor(in, "x"));
    }
    const std::string script =
        "mount --bind \"$1\" \"$2\" || exit 77; for round in 1 2 3 4 5; do pids=; "
        "for i in 0 1 2 3 4 5 6 7; do \"$0\" \"$3$i\" \"$2\" x >/dev/null & pids=\"$pids $!\"; done; "
        "for p in $pids; do wait $p || exit 1; done; cat \"$2\" > \"$4.$round\"; done";
    WriteFile(At("source.h"), kPreviousText);
    WriteFile(At("mounted.h"), kPreviousText);
    const RunResult r = RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, kExe,
                                                       At("source.h"), At("mounted.h"), At("in"), At("seen")});
    if (r.status == 77) GTEST_SKIP() << "bind mounts refused here";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (int round = 1; round <= 5; ++round) {
        const std::string seen = ReadFile(At("seen." + std::to_string(round)));
        EXPECT_NE(std::find(texts.begin(), texts.end(), seen), texts.end()) << "round " << round << ": a mixed text";
    }
    EXPECT_EQ(Names(dir.path()).size(), 8u + 2u + 5u);  // inputs, the two files, what was seen
}

// Copied in on a file system with room for the text once but not twice (the
// finished text and OutFile's new blocks): the space is reserved before the
// old text is touched, so the run fails and OutFile stays as it was.
TEST_F(OutputEdges, CopyInThatWouldFillTheDiskFailsBeforeOutFileIsTouched) {
    ARRGEN_NEEDS_LINUX_KERNEL("way to reserve space (fallocate)");
    if (!arrgen_test::PrivateMountNamespaces()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    mkdir(At("m").c_str(), 0755);
    WriteFile(At("in"), RandomBytes(140000, 22));  // a text of about 900 KB
    const std::string script =
        "mount -t tmpfs -o size=1536k tmpfs \"$1\" || exit 77; printf '%s' \"$4\" > \"$1/source.h\"; "
        ": > \"$1/out.h\"; mount --bind \"$1/source.h\" \"$1/out.h\" || exit 77; "
        "\"$0\" \"$2\" \"$1/out.h\" x; status=$?; cat \"$1/source.h\" > \"$3\"; ls -a \"$1\" > \"$3.names\"; "
        "exit $status";
    const RunResult r = RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, kExe,
                                                       At("m"), At("in"), At("seen"), kPreviousText});
    if (r.status == 77) GTEST_SKIP() << "tmpfs or bind mounts refused here";
    EXPECT_EQ(r.status, 255) << r.out << r.err;
    EXPECT_NE(r.out.find("Can't write output file: " + At("m/out.h")), std::string::npos) << r.out;
    EXPECT_EQ(ReadFile(At("seen")), kPreviousText);
    EXPECT_EQ(ReadFile(At("seen.names")), ".\n..\nout.h\nsource.h\n");
}

// A writable file in a directory on a read-only mount (a container's
// configuration file, bind-mounted in) is written, from a text finished in
// TMPDIR, as a shell's >> could.
TEST_F(OutputEdges, WritableFileInAReadOnlyDirectoryIsCopiedInto) {
    if (!arrgen_test::PrivateMountNamespaces()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    mkdir(At("ro").c_str(), 0755);
    mkdir(At("tmp").c_str(), 0700);
    WriteFile(At("ro/out.h"), kPreviousText);
    WriteFile(At("writable.h"), kPreviousText);
    WriteFile(At("in"), RandomBytes(30000, 23));
    const std::string script =
        "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" && mount --bind \"$2\" \"$1/out.h\" "
        "|| exit 77; exec \"$0\" \"$3\" \"$1/out.h\" x";
    RunOptions options;
    options.environment = {"TMPDIR=" + At("tmp")};
    const RunResult r = RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, kExe,
                                                       At("ro"), At("writable.h"), At("in")},
                                  options);
    if (r.status == 77) GTEST_SKIP() << "read-only bind mounts refused here";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ExpectArrayOf(At("writable.h"), "x", ReadFile(At("in")));
    EXPECT_EQ(ReadFile(At("ro/out.h")), kPreviousText);
    EXPECT_TRUE(Names(At("tmp")).empty());
}

TEST_F(OutputEdges, AnotherUsersWritableFileInAStickyDirectoryIsCopiedInto) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make the files of two users";
    mkdir(At("shared").c_str(), 0777);
    ASSERT_EQ(chmod(At("shared").c_str(), 01777), 0);
    WriteFile(At("shared/out.h"), kPreviousText);
    ASSERT_EQ(chown(At("shared/out.h").c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(At("shared/out.h").c_str(), 0666), 0);
    const ino_t inode = InodeOf(At("shared/out.h"));
    WriteFile(At("in"), "sticky");
    RunOptions options;
    options.user = kOtherUser;
    const RunResult r = RunArrgen(kExe, {At("in"), At("shared/out.h"), "x"}, options);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectArrayOf(At("shared/out.h"), "x", "sticky");
    EXPECT_EQ(InodeOf(At("shared/out.h")), inode);
    EXPECT_EQ(Names(At("shared")), std::vector<std::string>{"out.h"});
}

// ---- what the replaced file keeps -----------------------------------------

// A POSIX ACL as the kernel stores it in its extended attribute.
std::string Acl(const std::vector<std::uint16_t>& tagPermId) {
    std::string bytes;
    const auto put = [&bytes](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    put(2, 4);  // version
    for (std::size_t i = 0; i + 3 <= tagPermId.size(); i += 3) {
        put(tagPermId[i], 2);
        put(tagPermId[i + 1], 2);
        put(tagPermId[i + 2] == 0xFFFF ? 0xFFFFFFFFu : tagPermId[i + 2], 4);
    }
    return bytes;
}
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint16_t kAny = 0xFFFF;

bool SetXattr(const std::string& path, const char* name, const std::string& value) {
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

TEST_F(OutputEdges, ReplacedFileKeepsOwnerGroupAclAndMode) {
    ARRGEN_NEEDS_LINUX_KERNEL("view of POSIX ACLs (extended attributes)");
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
    WriteFile(At("in"), "kept");
    // u::rw-, u:12345:rw-, g::r--, m::rw-, o::r--: the group's bits are the mask.
    const std::string acl = Acl({kUserObj, 6, kAny, kUser, 6, kOtherUser, kGroupObj, 4, kAny, kMask, 6, kAny,
                                 kOther, 4, kAny});
    for (bool named : {false, true}) {
        const std::string label = named ? "named" : "anonymous";
        WriteFile(At("out.h"), kPreviousText);
        ASSERT_EQ(chown(At("out.h").c_str(), kNobody, kNobody), 0);
        if (!SetXattr(At("out.h"), "system.posix_acl_access", acl)) GTEST_SKIP() << "no POSIX ACLs on this file system";
        const mode_t mode = ModeOf(At("out.h"));
        RunOptions options;
        if (named) options.environment = kNoAnonymousFiles;
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options).status, 0) << label;
        ExpectArrayOf(At("out.h"), "x", "kept");
        struct stat st {};
        ASSERT_EQ(stat(At("out.h").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, static_cast<uid_t>(kNobody)) << label;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(kNobody)) << label;
        EXPECT_EQ(AccessAclOf(At("out.h")), acl) << label;
        EXPECT_EQ(st.st_mode & 07777, mode) << label;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << label;
    }

    // An ACL that cannot be carried over: OutFile is written into, its
    // access untouched, rather than let the group have the mask's bits.
    if (!WrittenIntoWhenAnAttributeIsRefused("in place")) {
        GTEST_SKIP() << "strace is not installed: the refused ACL is not tried";
    }
    EXPECT_EQ(AccessAclOf(At("out.h")), acl);
}

std::string XattrOf(const std::string& path, const char* name) {
    char value[256];
    const ssize_t length = getxattr(path.c_str(), name, value, sizeof value);
    return length < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(length));
}

// A desktop's tags, an asset pipeline's marks: the replacement carries the
// old file's extended attributes, every way it is made; one that cannot be
// given keeps OutFile, written into, with all of them.
TEST_F(OutputEdges, ReplacedFileKeepsItsExtendedAttributes) {
    ARRGEN_NEEDS_LINUX_KERNEL("view of extended attributes");
    WriteFile(At("in"), "tagged");
    const std::string empty;
    for (bool named : {false, true}) {
        const std::string label = named ? "named" : "anonymous";
        WriteFile(At("out.h"), kPreviousText);
        if (!SetXattr(At("out.h"), "user.xdg.tags", "blue,logo")) GTEST_SKIP() << "no user.* attributes here";
        ASSERT_TRUE(SetXattr(At("out.h"), "user.pipeline", empty));
        const ino_t inode = InodeOf(At("out.h"));
        RunOptions options;
        if (named) options.environment = kNoAnonymousFiles;
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options).status, 0) << label;
        ExpectArrayOf(At("out.h"), "x", "tagged");
        EXPECT_NE(InodeOf(At("out.h")), inode) << label << ": not replaced";
        EXPECT_EQ(XattrOf(At("out.h"), "user.xdg.tags"), "blue,logo") << label;
        EXPECT_EQ(XattrOf(At("out.h"), "user.pipeline"), "") << label;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << label;
    }

    if (!WrittenIntoWhenAnAttributeIsRefused("written into")) {
        GTEST_SKIP() << "strace is not installed: the refused attribute is not tried";
    }
    EXPECT_EQ(XattrOf(At("out.h"), "user.xdg.tags"), "blue,logo");
    EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
}

// A new OutFile is made as any program makes a new file: the umask, or the
// directory's default ACL, decides its access. A replaced file without an
// ACL gets none from that directory either.
// A file the user owns with a group that is not theirs: the replacement
// could not be given that group, so the text is copied into the file, whose
// group and mode stay; its group's members gain nothing.
TEST_F(OutputEdges, FileWhoseGroupCannotBeGivenIsWrittenIntoNotReplaced) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file a group its owner is not in";
    mkdir(At("own").c_str(), 0755);
    ASSERT_EQ(chown(At("own").c_str(), kOtherUser, kOtherUser), 0);
    WriteFile(At("own/out.h"), kPreviousText);
    ASSERT_EQ(chown(At("own/out.h").c_str(), kOtherUser, 5678), 0);
    ASSERT_EQ(chmod(At("own/out.h").c_str(), 0640), 0);
    const ino_t inode = InodeOf(At("own/out.h"));
    WriteFile(At("in"), "grouped");
    for (bool named : {false, true}) {
        RunOptions options;
        options.user = kOtherUser;
        if (named) options.environment = kNoAnonymousFiles;
        const RunResult r = RunArrgen(kExe, {At("in"), At("own/out.h"), "x"}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        ExpectArrayOf(At("own/out.h"), "x", "grouped");
        struct stat st {};
        ASSERT_EQ(stat(At("own/out.h").c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, 5678u) << named;
        EXPECT_EQ(st.st_mode & 07777, 0640u) << named;
        EXPECT_EQ(st.st_ino, inode) << named;
        EXPECT_EQ(Names(At("own")), std::vector<std::string>{"out.h"}) << named;
    }
}

// Another owner's file that the run may write through its group, in a
// directory that takes new files: a replacement would be the runner's own,
// who could then change its mode. It is written into, its owner kept.
TEST_F(OutputEdges, FileOfAnotherOwnerIsWrittenIntoNotTakenOver) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    ASSERT_EQ(mkdir(At("shared").c_str(), 0755), 0);
    ASSERT_EQ(chmod(At("shared").c_str(), 0777), 0);  // takes anyone's new file
    WriteFile(At("shared/out.h"), kPreviousText);
    ASSERT_EQ(chown(At("shared/out.h").c_str(), 0, kOtherUser), 0);
    ASSERT_EQ(chmod(At("shared/out.h").c_str(), 0664), 0);
    const ino_t inode = InodeOf(At("shared/out.h"));
    WriteFile(At("in"), "owned");
    for (bool named : {false, true}) {
        RunOptions options;
        options.user = kOtherUser;
        if (named) options.environment = kNoAnonymousFiles;
        const RunResult r = RunArrgen(kExe, {At("in"), At("shared/out.h"), named ? "y" : "x"}, options);
        EXPECT_EQ(r.status, 0) << r.out;
        ExpectArrayOf(At("shared/out.h"), named ? "y" : "x", "owned");
        struct stat st {};
        ASSERT_EQ(stat(At("shared/out.h").c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 0u) << "the owner changed, named " << named;
        EXPECT_EQ(st.st_gid, static_cast<gid_t>(kOtherUser)) << named;
        EXPECT_EQ(st.st_mode & 07777, 0664u) << named;
        EXPECT_EQ(st.st_ino, inode) << named;
        EXPECT_EQ(Names(At("shared")), std::vector<std::string>{"out.h"}) << named;
    }
}

TEST_F(OutputEdges, NewFileTakesTheDirectorysDefaultAclAsAnyNewFile) {
    ARRGEN_NEEDS_LINUX_KERNEL("view of POSIX ACLs (extended attributes)");
    mkdir(At("d").c_str(), 0755);
    const std::string defaults = Acl({kUserObj, 7, kAny, kUser, 6, kOtherUser, kGroupObj, 5, kAny, kMask, 7, kAny,
                                      kOther, 5, kAny});
    if (!SetXattr(At("d"), "system.posix_acl_default", defaults)) GTEST_SKIP() << "no POSIX ACLs on this file system";
    const mode_t saved = umask(022);
    const int fd = open(At("d/touched").c_str(), O_WRONLY | O_CREAT, 0666);
    umask(saved);
    ASSERT_GE(fd, 0);
    close(fd);
    WriteFile(At("in"), "acl");
    WriteFile(At("d/plain.h"), kPreviousText);
    ASSERT_EQ(removexattr(At("d/plain.h").c_str(), "system.posix_acl_access"), 0);
    ASSERT_EQ(chmod(At("d/plain.h").c_str(), 0640), 0);

    for (bool named : {false, true}) {
        const std::string label = named ? "named" : "anonymous";
        RunOptions options;
        options.umask = 022;
        if (named) options.environment = kNoAnonymousFiles;
        const std::string out = At(named ? "d/named.h" : "d/anonymous.h");
        EXPECT_EQ(RunArrgen(kExe, {At("in"), out, "x"}, options).status, 0) << label;
        EXPECT_EQ(AccessAclOf(out), AccessAclOf(At("d/touched"))) << label;
        EXPECT_FALSE(AccessAclOf(out).empty()) << label;
        EXPECT_EQ(ModeOf(out), ModeOf(At("d/touched"))) << label;

        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("d/plain.h"), "x"}, options).status, 0) << label;
        EXPECT_EQ(AccessAclOf(At("d/plain.h")), "") << label;
        EXPECT_EQ(ModeOf(At("d/plain.h")), 0640u) << label;
    }
}

// vfat and some network file systems refuse chmod: the replace still works,
// and the file has the file system's own mode, never a wider one.
TEST_F(OutputEdges, FileSystemWithoutModesStillReplaces) {
    const std::string strace = arrgen_test::StracePath();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    WriteFile(At("in"), "vfat");
    WriteFile(At("out.h"), kPreviousText);
    ASSERT_EQ(chmod(At("out.h").c_str(), 0640), 0);
    for (const char* error : {"EPERM", "EOPNOTSUPP"}) {
        const RunResult r = RunArrgen(strace, Injected("fchmod", error, {At("in"), At("out.h"), "x"}));
        EXPECT_EQ(r.status, 0) << error << r.out << r.err;
        ExpectArrayOf(At("out.h"), "x", "vfat");
        EXPECT_EQ(ModeOf(At("out.h")) & ~0640u, 0u) << error;
    }
}

TEST_F(OutputEdges, RealVfatImageIsReplacedAndCreatedOn) {
    if (access("/sbin/mkfs.vfat", X_OK) != 0 && access("/usr/sbin/mkfs.vfat", X_OK) != 0) {
        GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
    }
    if (!arrgen_test::PrivateMountNamespaces()) {
        GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    }
    ASSERT_EQ(std::system(("truncate -s 4M '" + At("fat.img") + "' && mkfs.vfat '" + At("fat.img") + "' >/dev/null")
                              .c_str()),
              0);
    mkdir(At("m").c_str(), 0755);
    WriteFile(At("in"), RandomBytes(20000, 15));
    const std::string script =
        "mount -t vfat -o loop \"$1\" \"$2\" 2>/dev/null || exit 77; echo old > \"$2/old.h\" && "
        "\"$0\" \"$3\" \"$2/old.h\" x >/dev/null && \"$0\" \"$3\" \"$2/new.h\" x >/dev/null && "
        "cat \"$2/old.h\" > \"$4.old\" && cat \"$2/new.h\" > \"$4.new\" && ls -a \"$2\" > \"$4.names\"";
    const RunResult r = RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, kExe,
                                                       At("fat.img"), At("m"), At("in"), At("seen")});
    if (r.status == 77) GTEST_SKIP() << "this kernel cannot mount vfat (no vfat module or loop device)";
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectArrayOf(At("seen.old"), "x", ReadFile(At("in")));
    ExpectArrayOf(At("seen.new"), "x", ReadFile(At("in")));
    EXPECT_EQ(ReadFile(At("seen.names")), ".\n..\nnew.h\nold.h\n");
}

// ---- closed standard descriptors ------------------------------------------

TEST_F(OutputEdges, ClosedStandardDescriptorsNeverPassForAFileOrTakeTheText) {
    WriteFile(At("in"), "abc");
    WriteFile(At("out.h"), kPreviousText);

    RunOptions noInput;
    noInput.closed = {0};
    const RunResult fromStdin = RunArrgen(kExe, {"/dev/stdin", At("out.h"), "x"}, noInput);
    EXPECT_EQ(fromStdin.status, 1);
    EXPECT_EQ(fromStdin.out, "Can't open source file: /dev/stdin\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);

    RunOptions noOutput;
    noOutput.closed = {1};
    const RunResult toStdout = RunArrgen(kExe, {At("in"), "/dev/stdout", "x"}, noOutput);
#ifdef ARRGEN_GENERIC_POSIX
    // Its placeholder is open for reading only: no stream can write there.
    EXPECT_EQ(toStdout.status, 1);
#else
    EXPECT_EQ(toStdout.status, 255);  // the full device takes no byte
#endif
    EXPECT_EQ(toStdout.err, "");

    // Standard error closed too: the text still goes only to OutFile.
    RunOptions none;
    none.closed = {0, 1, 2};
    EXPECT_EQ(RunArrgen(kExe, {At("in"), At("out.h"), "x"}, none).status, 0);
    ExpectArrayOf(At("out.h"), "x", "abc");
}

// The caller's own descriptor as OutFile (a build log the tool's output is
// appended to, a descriptor handed down) is written through as it is: never
// emptied, never replaced by a new file.
TEST_F(OutputEdges, CallersDescriptorAsOutFileIsAppendedToNeverReplaced) {
    WriteFile(At("in"), "abc");
    for (const std::string out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/dev/fd/3"}) {
        if (!arrgen_test::Exists(out.substr(0, out.rfind('/')))) continue;
        WriteFile(At("build.log"), "earlier lines\n");
        const ino_t inode = InodeOf(At("build.log"));
        const RunResult r = RunArrgen("/bin/sh", {"-c", "exec \"$0\" \"$1\" \"$2\" x >> \"$3\" 3>> \"$3\"", kExe,
                                                  At("in"), out, At("build.log")});
        EXPECT_EQ(r.status, 0) << out << r.out;
        EXPECT_EQ(InodeOf(At("build.log")), inode) << out;
        const std::string log = ReadFile(At("build.log"));
        const std::string report = arrgen_test::Report(At("in"), 3, out);
        ASSERT_EQ(log.rfind("earlier lines\n" + report, 0), 0u) << out << log;
        ASSERT_GT(log.size(), report.size() + 14);
        const std::string text = log.substr(14 + report.size());
        EXPECT_EQ(text, "#define x_SIZE 3\r\nunsigned char x[] = {\r\n    0x61, 0x62, 0x63 };\r\n") << out;
    }
}

// ---- rivals, leases, names, memory ------------------------------------------

// A rival's rename between one run's look at OutFile and its open is waited
// out, never a failure.
TEST_F(OutputEdges, ManyRunsAtOnceIntoOneOutFileAllSucceed) {
    WriteFile(At("in"), RandomBytes(3000, 24));
    for (int round = 0; round < 4; ++round) {
        std::vector<arrgen_test::Process> runs;
        for (int i = 0; i < 32; ++i) runs.push_back(arrgen_test::Start(kExe, {At("in"), At("out.h"), "x"}));
        int failed = 0;
        for (const arrgen_test::Process& p : runs) {
            const RunResult r = arrgen_test::Finish(p);
            if (r.status != 0) ++failed;
        }
        EXPECT_EQ(failed, 0) << "round " << round;
        ExpectArrayOf(At("out.h"), "x", ReadFile(At("in")));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"}));
    }
}

// An older kernel links an anonymous file from its descriptor only for a
// user with CAP_DAC_READ_SEARCH: the file is then named through /proc, and
// where /proc is not mounted either, the text has a hidden name of its own
// from the start. Either way OutFile is replaced (a new file, its mode kept)
// or created, whole, and nothing else is left.
TEST_F(OutputEdges, KernelThatRefusesLinksFromADescriptorStillReplaces) {
    ARRGEN_NEEDS_LINUX_KERNEL("anonymous files");
    WriteFile(At("in"), RandomBytes(20000, 31));
    for (bool proc : {true, false}) {
        const std::string label = proc ? "through /proc" : "without /proc";
        RunOptions options;
        options.environment = {"LD_PRELOAD=" ARRGEN_OLD_LINKAT_LIBRARY, "ASAN_OPTIONS=verify_asan_link_order=0"};
        if (!proc) options.environment.push_back("ARRGEN_TEST_NO_PROC=1");
        WriteFile(At("old.h"), kPreviousText);
        ASSERT_EQ(chmod(At("old.h").c_str(), 0640), 0);
        const ino_t inode = InodeOf(At("old.h"));
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("old.h"), "x"}, options).status, 0) << label;
        ExpectArrayOf(At("old.h"), "x", ReadFile(At("in")));
        EXPECT_NE(InodeOf(At("old.h")), inode) << label;
        EXPECT_EQ(ModeOf(At("old.h")), 0640u) << label;
        EXPECT_EQ(RunArrgen(kExe, {At("in"), At("new.h"), "x"}, options).status, 0) << label;
        ExpectArrayOf(At("new.h"), "x", ReadFile(At("in")));
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "new.h", "old.h"})) << label;
        unlink(At("new.h").c_str());
    }
}

// The hidden name beside OutFile is cut to fit any file system's limit, on a
// character boundary: a file system that keeps names as characters (NTFS,
// vfat, exFAT) refuses half of one.
TEST_F(OutputEdges, HiddenNameOfALongUtf8NameIsCutBetweenCharacters) {
    const std::string strace = arrgen_test::StracePath();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    std::string name;
    while (name.size() < 240) name += "\xC3\xA9";  // é, two bytes each
    name = "a" + name + ".h";                         // an odd start: byte 200 falls inside one
    WriteFile(At("in"), "utf8");
    WriteFile(At(name), kPreviousText);
    std::vector<std::string> args = {"-qq", "-o", At("trace"), "-e", "trace=openat,linkat,renameat",
                                     "-E", "LD_PRELOAD=" + arrgen_test::Preloadable(ARRGEN_NO_TMPFILE_LIBRARY),
                                     "-E", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0",
                                     kExe, At("in"), At(name), "x"};
    const RunResult r = RunArrgen(strace, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ExpectArrayOf(At(name), "x", "utf8");
    const std::string trace = ReadFile(At("trace"));
    const std::size_t at = trace.find("renameat(");
    ASSERT_NE(at, std::string::npos) << trace;
    // strace shows bytes past ASCII as octal escapes: the hidden name's
    // last one before the suffix is the second byte of a character.
    const std::size_t open = trace.find("\"", at);
    const std::size_t suffix = trace.find('.', open + 2);
    ASSERT_NE(suffix, std::string::npos);
    const std::string hidden = trace.substr(open + 1, suffix - open - 1);
    EXPECT_EQ(hidden.substr(hidden.size() - 4), "\\251") << hidden;
}

// A read lease on OutFile (a file server's) is broken and waited for, as any
// writer's open waits: never a failure.
TEST_F(OutputEdges, ReadLeaseOnOutFileIsWaitedFor) {
    WriteFile(At("in"), "leased");
    WriteFile(At("out.h"), kPreviousText);
    const int held = open(At("out.h").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    static int gLeased = -1;
    gLeased = held;
    struct sigaction release {};
    release.sa_handler = [](int) { fcntl(gLeased, F_SETLEASE, F_UNLCK); };
    release.sa_flags = SA_RESTART;
    struct sigaction saved {};
    sigaction(SIGIO, &release, &saved);
    if (fcntl(held, F_SETLEASE, F_RDLCK) != 0) {
        close(held);
        sigaction(SIGIO, &saved, nullptr);
        GTEST_SKIP() << "no leases here (needs the file's owner or CAP_LEASE)";
    }
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"});
    close(held);
    sigaction(SIGIO, &saved, nullptr);
    EXPECT_EQ(r.status, 0) << r.out;
    ExpectArrayOf(At("out.h"), "x", "leased");
}

// No memory for the input's stream is not a missing file.
TEST_F(OutputEdges, NoMemoryForTheInputIsNotReportedAsAMissingFile) {
#ifdef ARRGEN_SANITIZED
    GTEST_SKIP() << "the sanitizers' own allocator cannot be preloaded over";
#endif
    WriteFile(At("in"), "memory");
    WriteFile(At("out.h"), kPreviousText);
    RunOptions options;
    options.environment = {"LD_PRELOAD=" ARRGEN_NO_MEMORY_LIBRARY};
    const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "x"}, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Can't buffer source file: " + At("in") + "\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
}

// ---- the scratch copy of a stream ------------------------------------------

// Without anonymous files the scratch copy has a name for a moment, removed
// before any byte is written; when it cannot be removed, the run stops.
TEST_F(OutputEdges, ScratchCopyWhoseNameCannotBeRemovedIsRefused) {
    const std::string strace = arrgen_test::StracePath();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    mkdir(At("tmp").c_str(), 0700);
    WriteFile(At("out.h"), kPreviousText);
    RunOptions options;
    options.environment = {"TMPDIR=" + At("tmp")};
    std::vector<std::string> args = Injected("unlinkat", "EPERM", {"/dev/stdin", At("out.h"), "x"});
    args.insert(args.begin(), {"-E", "LD_PRELOAD=" + arrgen_test::Preloadable(ARRGEN_NO_TMPFILE_LIBRARY)});
    const RunResult r = RunOnPipe(strace, args, RandomBytes(100000, 16), options);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "Can't buffer source file: /dev/stdin\n");
    EXPECT_EQ(ReadFile(At("out.h")), kPreviousText);
    for (const std::string& left : Names(At("tmp"))) EXPECT_EQ(ReadFile(At("tmp/" + left)), "") << left;
}

}  // namespace
