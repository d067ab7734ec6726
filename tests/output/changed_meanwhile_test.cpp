// OutFile changed by another program while a run is under way, and runs
// short of descriptors or memory: a change of OutFile's access is kept, never
// widened; bytes of OutFile changed after they were compared fail the run
// rather than pass as unchanged; and a run that cannot go on ends with its
// message, never a signal, leaving OutFile as it was or the whole text.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/posix_files.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::Held;
using arrgen_test::Names;
using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::RunArrgen;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::WriteFile;
using arrgen_test::kNobody;

const std::string kExe = ARRGEN_EXE;

class ChangedMeanwhile : public arrgen_test::CliTest {
protected:
    std::string FailureLine() const { return "Can't write output file: " + At("out.h") + "\n"; }
};

// Held where the run compares (before it sees that OutFile differs: in the
// wait for a rival's turn, as it were) or where it writes the text, another
// program narrows OutFile's access. The replacement takes OutFile's access
// as it is at the replace.
TEST_F(ChangedMeanwhile, AccessChangedBeforeTheReplaceIsKept) {
    struct Change {
        const char* label;
        mode_t mode;
        uid_t owner;  // -1: unchanged
    };
    std::vector<Change> changes = {{"mode 0600", 0600, static_cast<uid_t>(-1)},
                                   {"mode 0000", 0000, static_cast<uid_t>(-1)}};
    if (geteuid() == 0) changes.push_back({"owner nobody", 0644, static_cast<uid_t>(kNobody)});
    WriteFile(At("in"), RandomBytes(300000, 21));  // about 28 blocks of text
    const std::string text = TextFor(At("in"), "blob");
    struct Moment {
        const char* call;
        const char* label;
    };
    const Moment moments[] = {{"pread:1", "comparing"}, {"fwrite:3", "writing the text"}};
    for (const bool named : {false, true}) {
        for (const Change& change : changes) {
            for (const Moment& moment : moments) {
                const std::string context = std::string(change.label) + ", " + moment.label +
                                            (named ? ", a named temporary" : "");
                WriteFile(At("out.h"), "old\r\n");
                ASSERT_EQ(chmod(At("out.h").c_str(), 0644), 0);
                RunOptions options;
                if (named) options.environment = arrgen_test::kNoAnonymousFiles;
                Held run(kExe, {At("in"), At("out.h"), "blob"}, moment.call, options);
                ASSERT_TRUE(run.paused) << context << ": " << run.seen;
                ASSERT_EQ(chmod(At("out.h").c_str(), change.mode), 0) << context;
                if (change.owner != static_cast<uid_t>(-1)) {
                    ASSERT_EQ(chown(At("out.h").c_str(), change.owner, static_cast<gid_t>(-1)), 0) << context;
                }
                const RunResult r = run.Release();
                EXPECT_EQ(r.status, 0) << context << ": " << r.out;
                struct stat st {};
                ASSERT_EQ(stat(At("out.h").c_str(), &st), 0) << context;
                EXPECT_EQ(st.st_mode & 07777, change.mode) << context;
                if (change.owner != static_cast<uid_t>(-1)) {
                    EXPECT_EQ(st.st_uid, change.owner) << context;
                }
                // Readable again for the test itself, which may not be root.
                ASSERT_EQ(chmod(At("out.h").c_str(), 0644), 0) << context;
                EXPECT_TRUE(ReadFile(At("out.h")) == text) << context;
                EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << context;
                unlink(At("out.h").c_str());
            }
        }
    }
}

// OutFile holds the text; another program rewrites one byte of it in place,
// one the run has compared already, while the run compares the rest. The
// run cannot say that OutFile held the text at any moment: it fails, and
// OutFile keeps what the other program made of it.
TEST_F(ChangedMeanwhile, ComparedBytesRewrittenInPlaceFailTheRun) {
    WriteFile(At("in"), RandomBytes(300000, 22));
    const std::string text = TextFor(At("in"), "blob");
    for (const char* call : {"pread:3", "pread:21"}) {
        WriteFile(At("out.h"), text);
        Held run(kExe, {At("in"), At("out.h"), "blob"}, call);
        ASSERT_TRUE(run.paused) << call << ": " << run.seen;
        std::string rewritten = text;
        rewritten[0] = 'X';
        const int fd = open(At("out.h").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "X", 1, 0), 1);
        close(fd);
        const RunResult r = run.Release();
        EXPECT_EQ(r.status, 255) << call << ": " << r.out;
        EXPECT_NE(r.out.find(FailureLine()), std::string::npos) << call << ": " << r.out;
        EXPECT_TRUE(ReadFile(At("out.h")) == rewritten) << call;
        EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"in", "out.h"})) << call;
    }
}

// What is not a change of the bytes the run compared: OutFile removed or
// renamed over while it is compared, or cut short once the last block
// matched. The verdict comes before the change, as if the other program had
// acted just after the run: it succeeds.
TEST_F(ChangedMeanwhile, OutFileRemovedOrCutAfterItsLastBlockLeavesTheVerdictStanding) {
    WriteFile(At("in"), RandomBytes(300000, 23));
    const std::string text = TextFor(At("in"), "blob");
    const std::size_t blocks = (text.size() + 65535) / 65536;
    const std::string verdict = "pread:" + std::to_string(blocks + 1);  // the look past the text
    struct Case {
        const char* label;
        std::string call;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"removed", "pread:15", [&] { ASSERT_EQ(unlink(At("out.h").c_str()), 0); }},
        {"renamed over", "pread:15", [&] {
             WriteFile(At("other"), "other\n");
             ASSERT_EQ(rename(At("other").c_str(), At("out.h").c_str()), 0);
         }},
        {"cut short after its last block", verdict, [&] { ASSERT_EQ(truncate(At("out.h").c_str(), 10), 0); }},
    };
    for (const Case& c : cases) {
        WriteFile(At("out.h"), text);
        Held run(kExe, {At("in"), At("out.h"), "blob"}, c.call);
        ASSERT_TRUE(run.paused) << c.label << ": " << run.seen;
        c.change();
        const RunResult r = run.Release();
        EXPECT_EQ(r.status, 0) << c.label << ": " << r.out;
        unlink(At("out.h").c_str());
    }
}

// Descriptor limits from 4 to 14 and address-space limits from 4 to 32 MiB,
// inputs of one, a few and many blocks of text, each state OutFile can be
// in: no run ends by a signal; one that fails says so and leaves OutFile as
// it was, one that succeeds leaves the whole text, and no other name is left.
TEST_F(ChangedMeanwhile, RunsShortOfDescriptorsOrMemoryFailCleanly) {
#ifdef ARRGEN_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors and address space of its own, and ends such a run itself";
#endif
    struct Limit {
        std::string label;
        long long files;
        long long memory;
    };
    std::vector<Limit> limits;
    for (long long files = 4; files <= 14; ++files) limits.push_back({std::to_string(files) + " descriptors", files, -1});
    for (long long mib : {4, 6, 8, 12, 16, 24, 32}) limits.push_back({std::to_string(mib) + " MiB", -1, mib << 20});
    struct State {
        const char* label;
        std::function<std::string(const std::string& text)> old;  // "<none>": no OutFile
    };
    const std::vector<State> states = {
        {"no OutFile", [](const std::string&) { return std::string("<none>"); }},
        {"holding the text", [](const std::string& t) { return t; }},
        {"differing early", [](const std::string& t) { return "X" + t.substr(1); }},
        {"differing in its last byte", [](const std::string& t) { return t.substr(0, t.size() - 1) + "X"; }},
        {"shorter", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
        {"empty", [](const std::string&) { return std::string(); }},
        {"longer", [](const std::string& t) { return t + "more"; }},
    };
    int succeeded = 0;
    int failed = 0;
    for (const std::size_t size : {std::size_t{1000}, std::size_t{16000}, std::size_t{200000}}) {
        WriteFile(At("in"), RandomBytes(size, static_cast<unsigned>(size)));
        const std::string text = TextFor(At("in"), "blob");
        for (const State& state : states) {
            const std::string old = state.old(text);
            for (const Limit& limit : limits) {
                const std::string context =
                    std::to_string(size) + " bytes, " + state.label + ", " + limit.label;
                unlink(At("out.h").c_str());
                if (old != "<none>") WriteFile(At("out.h"), old);
                RunOptions options;
                options.openFileLimit = limit.files;
                options.addressSpaceLimit = limit.memory;
                const RunResult r = RunArrgen(kExe, {At("in"), At("out.h"), "blob"}, options);
                if (r.status == 127) continue;  // too little to start the program at all
                EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << context << ": status " << r.status;
                const std::string left = access(At("out.h").c_str(), F_OK) == 0 ? ReadFile(At("out.h")) : "<none>";
                if (r.status == 0) {
                    ++succeeded;
                    EXPECT_TRUE(left == text) << context << ": OutFile holds " << left.size() << " bytes";
                } else {
                    ++failed;
                    EXPECT_NE(r.out.find("Can't"), std::string::npos) << context << ": no message: " << r.out;
                    EXPECT_TRUE(left == old) << context << ": OutFile holds " << left.size() << " bytes";
                }
                std::vector<std::string> expected = {"in"};
                if (left != "<none>") expected.push_back("out.h");
                EXPECT_EQ(Names(dir.path()), expected) << context;
            }
        }
    }
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
