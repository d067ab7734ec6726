// Fault-injection sweep, end to end: a few runs are recorded under strace,
// then each is run again with one system call made to fail (every occurrence
// of every call the tool makes after start-up, with the errors that call can
// really give) or with a signal delivered at it. After every run:
//   - exit 0 only when OutFile is exactly the text, with the right mode;
//   - otherwise one documented message and status, or death by the signal,
//     and OutFile byte for byte what it was (same inode, same mode), or
//     absent when it was absent; a signal may also leave the complete text;
//   - the input unchanged, and nothing new in OutFile's directory or TMPDIR.
// The one thing no program can help is a name the kernel refuses to remove:
// when the failed call is unlinkat, that name may stay, and the run must not
// claim success for a text it did not write. And a text copied into OutFile
// (an append-only directory) that fails part-way through the copy leaves
// OutFile empty. Where OutFile already holds the text, every run leaves it
// untouched, its times too, whether it succeeds or fails; only a run that
// could not read it replaces it, with the complete text. One that differs
// only in its last byte (the whole text compared, then written) keeps every
// promise above.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/posix_files.hpp"
#include "support/random_bytes.hpp"

namespace {

using arrgen_test::RandomBytes;
using arrgen_test::ReadFile;
using arrgen_test::RunOptions;
using arrgen_test::RunResult;
using arrgen_test::TempDir;
using arrgen_test::WriteFile;

const std::string kExe = ARRGEN_EXE;
using arrgen_test::kPreviousText;

// The errors each call can give where a user's machine fails: a full disk
// or quota, an I/O error, an interrupted call, rights, limits, a file system
// that refuses an operation.
const std::map<std::string, std::vector<std::string>> kErrors = {
    {"openat", {"ENOENT", "EACCES", "EPERM", "EMFILE", "ENOSPC", "EDQUOT", "EIO", "EINTR", "ENAMETOOLONG",
                "EOPNOTSUPP", "EROFS"}},
    {"read", {"EIO", "EINTR"}},
    {"pread64", {"EIO", "EINTR"}},
    {"write", {"ENOSPC", "EDQUOT", "EIO", "EINTR", "EFBIG"}},
    {"pwrite64", {"ENOSPC", "EDQUOT", "EIO", "EINTR"}},
    {"copy_file_range", {"EIO", "ENOSPC", "EDQUOT", "EINTR", "EXDEV", "EOPNOTSUPP"}},
    {"newfstatat", {"EIO", "EACCES", "ENOENT", "EOVERFLOW", "ELOOP"}},
    {"statx", {"EIO", "EACCES", "ENOENT"}},
    {"fstatfs", {"EIO", "ENOSYS"}},
    {"readlinkat", {"EIO", "EACCES", "ENAMETOOLONG", "EINVAL"}},
    {"linkat", {"ENOSPC", "EDQUOT", "EIO", "EPERM", "EEXIST", "EXDEV", "EMLINK", "ENOENT"}},
    {"renameat", {"EBUSY", "EPERM", "EACCES", "EXDEV", "EIO", "ENOSPC", "EDQUOT"}},
    {"renameat2", {"EBUSY", "EPERM", "EACCES", "EXDEV", "EIO"}},
    {"unlinkat", {"EIO", "EPERM", "EBUSY"}},
    {"fchown", {"EPERM", "EIO"}},
    {"fchmod", {"EPERM", "EIO", "EOPNOTSUPP"}},
    {"fgetxattr", {"EIO", "EOPNOTSUPP", "ERANGE", "EPERM"}},
    {"fsetxattr", {"EIO", "EOPNOTSUPP", "ENOSPC", "EPERM"}},
    {"fremovexattr", {"EIO", "EPERM", "EOPNOTSUPP"}},
    {"ioctl", {"ENOTTY", "EIO"}},
    {"fcntl", {"EMFILE", "EINVAL", "EBADF"}},
    {"ftruncate", {"EIO", "EPERM", "EFBIG"}},
    {"close", {"EIO", "EINTR"}},
    {"access", {"ENOENT", "EACCES"}},
    {"lseek", {"EIO", "ESPIPE"}},
    {"poll", {"EINTR", "ENOMEM"}},
};
const std::vector<std::string> kOtherErrors = {"EIO", "EPERM"};

// The tool catches these, cleans up and dies of them; a sample of kinds:
// interactive, termination, job control's neighbours, timers, limits.
const std::vector<int> kSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, SIGXCPU, SIGPWR};

const std::vector<std::string> kMessages = {"Can't open source file: ", "Can't read source file: ",
                                            "Can't buffer source file: ", "Source file too large: ",
                                            "Can't open output file: ", "Output file is the source file: ",
                                            "Can't write output file: "};

struct Scenario {
    const char* label;
    std::size_t inputSize;
    bool pipe;      // the input comes through a pipe on standard input
    bool existing;  // OutFile exists (mode 0640) before the run
    bool symlink;   // OutFile is a relative symbolic link to a file in a subdirectory
    bool named;     // the file system has no anonymous files
    bool appendOnly = false;  // OutFile (existing) is in an append-only directory: copied into
    bool unchanged = false;   // OutFile (existing) holds the very text the run makes
    bool lastByte = false;    // OutFile (existing) holds that text but for its last byte
};

const Scenario kScenarios[] = {
    {"empty_file_existing", 0, false, true, false, false},
    {"few_bytes_new", 5, false, false, false, false},
    {"long_file_existing_link", 20000, false, true, true, false},
    {"long_pipe_existing", 20000, true, true, false, false},
    {"few_bytes_existing_named", 5, false, true, false, true},
    {"long_file_new_link_named", 20000, false, false, true, true},
    {"long_pipe_new_named", 20000, true, false, false, true},
    {"short_pipe_existing_link_named", 300, true, true, true, true},
    {"long_file_existing_append_only", 20000, false, true, false, false, true},
    {"long_pipe_existing_append_only_named", 20000, true, true, false, true, true},
    {"long_file_unchanged", 20000, false, true, false, false, false, true},
    {"long_pipe_unchanged_link_named", 20000, true, true, true, true, false, true},
    {"long_file_unchanged_append_only", 20000, false, true, false, false, true, true},
    {"long_file_last_byte_differs", 20000, false, true, false, false, false, false, true},
    {"long_file_last_byte_differs_append_only", 20000, false, true, false, false, true, false, true},
};

// The names in `dir` but OutFile's own, which a run may create.
std::vector<std::string> Names(const std::string& dir) { return arrgen_test::Names(dir, "out.h"); }

struct FileState {
    bool exists = false;
    std::string bytes;
    ino_t inode = 0;
    mode_t mode = 0;
    timespec modified{};
    timespec changed{};
};

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

FileState StateOf(const std::string& path) {
    FileState state;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return state;
    state.exists = true;
    state.bytes = ReadFile(path);
    state.inode = st.st_ino;
    state.mode = st.st_mode & 07777;
    state.modified = st.st_mtim;
    state.changed = st.st_ctim;
    return state;
}

// One run's files: the input, OutFile (through a link when asked), TMPDIR.
// `held` is the text an unchanged OutFile holds.
struct Stage {
    explicit Stage(const Scenario& s, const std::string& held = "") : scenario(s) {
        mkdir(At("tmp").c_str(), 0700);
        mkdir(At("sub").c_str(), 0755);
        if (!s.pipe) WriteFile(At("in"), Input());
        if (s.existing) {
            std::string old = kPreviousText;
            if (!held.empty() && (s.unchanged || s.lastByte)) old = held;
            if (s.lastByte && !held.empty()) old.back() = 'x';
            WriteFile(RealOut(), old);
            chmod(RealOut().c_str(), 0640);
        }
        if (s.symlink) symlink("sub/out.h", At("link.h").c_str());
#ifdef ARRGEN_GENERIC_POSIX
        // The portable build cannot see Linux's file flags.
        if (s.appendOnly) usable = false;
#else
        if (s.appendOnly) usable = arrgen_test::SetAppendOnly(At("sub"), true);
#endif
    }
    ~Stage() {
        if (scenario.appendOnly && usable) arrgen_test::SetAppendOnly(At("sub"), false);
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    std::string Input() const { return RandomBytes(scenario.inputSize, 77); }
    std::string At(const std::string& name) const { return dir / name; }
    std::string RealOut() const { return At(scenario.symlink || scenario.appendOnly ? "sub/out.h" : "out.h"); }
    std::string Out() const { return At(scenario.symlink ? "link.h" : scenario.appendOnly ? "sub/out.h" : "out.h"); }
    std::vector<std::string> Args() const { return {scenario.pipe ? "/dev/stdin" : At("in"), Out(), "blob"}; }

    // Runs arrgen under strace with `straceArgs`.
    RunResult Run(const std::string& strace, const std::vector<std::string>& straceArgs) const {
        std::vector<std::string> args = {"-qq"};
        if (scenario.named) args.insert(args.end(), {"-E", "LD_PRELOAD=" + arrgen_test::Preloadable(ARRGEN_NO_TMPFILE_LIBRARY)});
        args.insert(args.end(), straceArgs.begin(), straceArgs.end());
        args.push_back(kExe);
        for (const std::string& a : Args()) args.push_back(a);
        RunOptions options;
        options.umask = 022;
        options.environment = {"TMPDIR=" + At("tmp")};
        if (scenario.pipe) return arrgen_test::RunOnPipe(strace, args, Input(), options);
        return arrgen_test::RunArrgen(strace, args, options);
    }

    const Scenario& scenario;
    TempDir dir;
    bool usable = true;  // false: an append-only directory cannot be made here
};

// The calls of a run after start-up (from the tool's first look at its
// standard descriptors), each with its occurrence number since exec.
struct Call {
    std::string name;
    int occurrence;
};

std::vector<Call> CallsOf(const std::string& trace) {
    std::vector<Call> calls;
    std::map<std::string, int> seen;
    bool started = false;
    std::istringstream lines(trace);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t paren = line.find('(');
        if (line.empty() || line[0] == '-' || line[0] == '+' || paren == std::string::npos) continue;
        const std::string name = line.substr(0, paren);
        const int occurrence = ++seen[name];
        if (!started && line.rfind("poll([{fd=0", 0) == 0) started = true;
        // The kernel refuses brk by returning the old break, never an error;
        // an injected one is a fault no system produces.
        if (started && name != "exit_group" && name != "brk") calls.push_back({name, occurrence});
    }
    return calls;
}

// Long runs of one call (signal set-up, the write loop): the first and last
// few and a spread between them; every occurrence of the others.
std::vector<Call> Sample(const std::vector<Call>& calls) {
    std::map<std::string, std::vector<Call>> byName;
    for (const Call& c : calls) byName[c.name].push_back(c);
    std::vector<Call> chosen;
    for (const auto& entry : byName) {
        const std::vector<Call>& all = entry.second;
        if (all.size() <= 12) {
            chosen.insert(chosen.end(), all.begin(), all.end());
            continue;
        }
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (i < 4 || i + 4 >= all.size() || i % (all.size() / 4) == 0) chosen.push_back(all[i]);
        }
    }
    return chosen;
}

struct Point {
    const Scenario* scenario;
    Call call;
    std::string error;  // empty: a signal
    int signal = 0;
};

std::string Describe(const Point& p) {
    std::string what = p.error.empty() ? std::string("signal ") + strsignal(p.signal) : p.error;
    return std::string(p.scenario->label) + ": " + p.call.name + " #" + std::to_string(p.call.occurrence) + " " + what;
}

// Checks one injected run; returns what went wrong, or "".
std::string Check(const Point& p, const std::string& expectedText, const std::string& strace) {
    const Scenario& s = *p.scenario;
    Stage stage(s, expectedText);
    const FileState before = StateOf(stage.RealOut());
    const std::vector<std::string> namesBefore = Names(stage.dir.path());
    const std::vector<std::string> subBefore = Names(stage.At("sub"));
    const std::string what = p.error.empty() ? "signal=SIG" + std::string(sigabbrev_np(p.signal)) : "error=" + p.error;
    const std::string inject = p.call.name + ":" + what + ":when=" + std::to_string(p.call.occurrence);
    RunResult r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = stage.Run(strace, {"-o", "/dev/null", "-e", "trace=" + p.call.name, "-e", "inject=" + inject});
        // strace that could not start the run (a loaded host refusing it a
        // process or the trace) says so and runs nothing: it is tried again.
        if (!(r.out.empty() && r.err.find("strace: ") != std::string::npos)) break;
    }
    const FileState after = StateOf(stage.RealOut());
    std::ostringstream problem;

    const bool mayLeaveAName = p.call.name == "unlinkat" && !p.error.empty();
    if (!mayLeaveAName) {
        if (Names(stage.dir.path()) != namesBefore) problem << "files left beside OutFile; ";
        if (Names(stage.At("sub")) != subBefore) problem << "files left beside the link's target; ";
        if (!Names(stage.At("tmp")).empty()) problem << "files left in TMPDIR; ";
    }
    if (!s.pipe && ReadFile(stage.At("in")) != stage.Input()) problem << "the input changed; ";
    struct stat link {};
    if (s.symlink && (lstat(stage.Out().c_str(), &link) != 0 || !S_ISLNK(link.st_mode))) {
        problem << "the link is no longer a link; ";
    }

    const bool complete = after.exists && after.bytes == expectedText;
    const bool untouched = after.exists == before.exists &&
                           (!before.exists || (after.bytes == before.bytes && after.inode == before.inode &&
                                               after.mode == before.mode));
    // A run that cannot look at or read OutFile (the call that would failed)
    // cannot compare: it puts its complete text in place, as for any OutFile.
    const bool couldNotCompare = r.status == 0 && complete &&
                                 (p.call.name == "pread64" || p.call.name == "openat" ||
                                  p.call.name == "newfstatat" || p.call.name == "statx");
    if (s.unchanged && !couldNotCompare &&
        !(untouched && SameTime(after.modified, before.modified) && SameTime(after.changed, before.changed))) {
        problem << "OutFile, which held the text, was touched; ";
    }
    if (r.status == 0) {
        if (!complete) problem << "exit 0 without the complete text; ";
        const mode_t mode = s.existing ? 0640 : 0644;
        // A refused chmod leaves a replacement at its narrower start.
        if (complete && after.mode != mode && !(p.call.name == "fchmod" && after.mode == 0600)) {
            problem << "mode " << std::oct << after.mode << std::dec << "; ";
        }
    } else if (!p.error.empty() || r.status != 128 + p.signal) {
        if (p.error.empty()) problem << "status " << r.status << " after the signal; ";
        const std::size_t lastLine = r.out.rfind('\n', r.out.size() >= 2 ? r.out.size() - 2 : 0);
        const std::string message = r.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        const bool documented = std::any_of(kMessages.begin(), kMessages.end(), [&](const std::string& m) {
            return message.rfind(m, 0) == 0;
        });
        const int expected = message.rfind("Can't write output file: ", 0) == 0 ? 255 : 1;
        if (!documented) problem << "no documented message (\"" << message << "\"); ";
        if (r.status != expected) problem << "status " << r.status << " for " << message << "; ";
        // Copied into OutFile, a failure part-way through the copy leaves it
        // empty: its old text is gone by then. Never a part of either text.
        const bool emptiedByCopy = s.appendOnly && after.exists && after.bytes.empty() &&
                                   after.inode == before.inode &&
                                   (p.call.name == "copy_file_range" || p.call.name == "pread64" ||
                                    p.call.name == "write" || p.call.name == "lseek" || p.call.name == "ftruncate");
        if (!untouched && !emptiedByCopy) problem << "OutFile changed by a failed run; ";
    } else if (!untouched && !complete) {
        problem << "a partial OutFile after the signal; ";
    }
    if (!r.err.empty() && r.err.find("strace") == std::string::npos) problem << "stderr: " << r.err << "; ";
    const std::string found = problem.str();
    return found.empty() ? "" : Describe(p) + ": " + found + "output: " + r.out + (r.err.empty() ? "" : " stderr: " + r.err);
}

TEST(FaultSweep, EveryFailingCallAndEverySignalKeepsThePromise) {
#ifdef ARRGEN_SANITIZED
    GTEST_SKIP() << "the sanitizers' own calls would be swept too: run in the plain build";
#endif
    const std::string strace = arrgen_test::StracePath();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    signal(SIGPIPE, SIG_IGN);

    std::vector<Point> points;
    std::map<const Scenario*, std::string> expected;
    for (const Scenario& s : kScenarios) {
        Stage stage(s);
        if (!stage.usable) {
            std::printf("fault sweep: %s skipped (no append-only directories seen here)\n", s.label);
            continue;
        }
        // An unchanged OutFile is recorded on its second run; one that
        // differs in its last byte, on a second run after that byte changed.
        if (s.unchanged || s.lastByte) {
            ASSERT_EQ(stage.Run(strace, {"-o", "/dev/null"}).status, 0) << s.label;
        }
        if (s.lastByte) {
            std::string spoiled = ReadFile(stage.RealOut());
            spoiled.back() = 'x';
            WriteFile(stage.RealOut(), spoiled);
        }
        const RunResult recorded = stage.Run(strace, {"-o", stage.At("trace")});
        ASSERT_EQ(recorded.status, 0) << s.label << recorded.out << recorded.err;
        expected[&s] = ReadFile(stage.RealOut());
        arrgen_test::ExpectArrayOf(stage.RealOut(), "blob", stage.Input());
        const std::vector<Call> calls = Sample(CallsOf(ReadFile(stage.At("trace"))));
        ASSERT_FALSE(calls.empty()) << s.label;
        for (const Call& c : calls) {
            const auto known = kErrors.find(c.name);
            for (const std::string& e : known != kErrors.end() ? known->second : kOtherErrors) {
                points.push_back({&s, c, e, 0});
            }
            for (int sig : kSignals) points.push_back({&s, c, "", sig});
        }
    }

    const auto started = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::string> problems;
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (unsigned w = 0; w < workers; ++w) {
        pool.emplace_back([&] {
            for (std::size_t i = next++; i < points.size(); i = next++) {
                const std::string problem = Check(points[i], expected.at(points[i].scenario), strace);
                if (!problem.empty()) {
                    std::lock_guard<std::mutex> guard(lock);
                    problems.push_back(problem);
                }
            }
        });
    }
    for (std::thread& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::size_t signals = 0;
    for (const Point& p : points) signals += p.error.empty() ? 1 : 0;
    std::printf("fault sweep: %zu points tried (%zu failing calls, %zu signals) over %zu runs, in %.1f s\n",
                points.size(), points.size() - signals, signals, sizeof kScenarios / sizeof kScenarios[0], seconds);
    std::sort(problems.begin(), problems.end());
    for (std::size_t i = 0; i < problems.size() && i < 40; ++i) ADD_FAILURE() << problems[i];
    EXPECT_EQ(problems.size(), 0u);
}

}  // namespace

namespace {

// OutFile with another file bind-mounted onto it: the rename over it is
// refused (EBUSY) and the text is copied in instead. A catchable signal at
// any call of that refused replace (the name the anonymous text is given
// for the rename, the rename, the looks and signal masks around them; TERM,
// INT, HUP, USR1 and the first real-time signal) leaves no name beside
// OutFile, and OutFile old or complete.
TEST(FaultSweep, SignalsDuringARefusedReplaceLeaveNoName) {
#ifdef ARRGEN_SANITIZED
    GTEST_SKIP() << "the sanitizers' own calls would be swept too: run in the plain build";
#endif
    const std::string strace = arrgen_test::StracePath();
    if (strace.empty()) GTEST_SKIP() << "strace is not installed";
    if (!arrgen_test::PrivateMountNamespaces()) GTEST_SKIP() << "no private mount namespace here (needs root and unshare)";
    TempDir dir;
    const std::string input = RandomBytes(20000, 91);
    WriteFile(dir / "in", input);
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    // In the namespace: for every call, occurrence and signal, the old text
    // bind-mounted onto sub/out.h, one run, and what it left.
    const std::string script =
        "set -u; strace=$0 exe=$1 d=$2; mount --bind \"$d/real.h\" \"$d/sub/out.h\" || exit 77; "
        "for call in linkat renameat renameat2 newfstatat rt_sigprocmask openat unlinkat; do "
        "for when in 1 2 3 4 5 6 7 8 9 10 11 12; do for sig in 15 2 1 10 34; do "
        "printf old > \"$d/real.h\"; "
        "\"$strace\" -qq -o /dev/null -e trace=$call -e inject=$call:signal=$sig:when=$when "
        "\"$exe\" \"$d/in\" \"$d/sub/out.h\" x > /dev/null 2>&1; status=$?; "
        "left=$(ls -A \"$d/sub\" | grep -v '^out.h$' | tr '\\n' ' '); "
        "[ -z \"$left\" ] || { echo \"left $left: $call #$when signal $sig\"; "
        "find \"$d/sub\" -mindepth 1 ! -name out.h -delete; }; "
        "if [ $status = 0 ]; then cmp -s \"$d/real.h\" \"$d/text.h\" || echo \"exit 0 without the text: $call #$when signal $sig\"; "
        "elif ! cmp -s \"$d/real.h\" \"$d/text.h\" && [ \"$(cat \"$d/real.h\")\" != old ]; then "
        "echo \"a partial text: $call #$when signal $sig\"; fi; "
        "done; done; done";
    WriteFile(dir / "real.h", "old");
    WriteFile(dir / "sub/out.h", "");
    ASSERT_EQ(arrgen_test::RunArrgen(kExe, {dir / "in", dir / "text.h", "x"}).status, 0);
    const RunResult r = arrgen_test::RunArrgen("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c",
                                                                    script, strace, kExe, dir.path()});
    if (r.status == 77) GTEST_SKIP() << "bind mounts refused here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "what the refused replace left";
}

}  // namespace
