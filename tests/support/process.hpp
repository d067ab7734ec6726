// Test support: runs the built arrgen as a user's shell or build would, with
// its own standard streams, and reports what it printed and how it ended.
#ifndef ARRGEN_TESTS_PROCESS_HPP
#define ARRGEN_TESTS_PROCESS_HPP

#include "files.hpp"

#ifdef _WIN32
#include "process_windows.hpp"
#else

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace arrgen_test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal; -1: never started, or killed at its time limit
    std::string out;
    std::string err;
};

struct RunOptions {
    std::string cwd;           // empty: the test's own
    int cwdFd = -1;            // a directory descriptor to start in, for one deeper than any path
    int stdinFd = -1;          // -1: /dev/null
    long long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ at its default
    long long openFileLimit = -1;      // RLIMIT_NOFILE: descriptors the run may have open at once
    long long addressSpaceLimit = -1;  // RLIMIT_AS in bytes
    std::vector<std::string> environment;  // NAME=value, added to the test's own
    int umask = -1;            // -1: the test's own
    bool closeStdinAndStdout = false;  // start with descriptors 0 and 1 closed
    std::vector<int> closed;   // start with these descriptors closed
    int user = -1;             // run as this user id (and group id), when the test is root
    int timeLimitSeconds = 180;  // a run not ended by then is killed, and its result says so
};

// A run as another user starts copies of the tool and of its preloaded test
// doubles that every user can reach: the build tree may lie in a directory
// only its owner may enter (a home of mode 0700, a clone under /root). The
// copies are made once a test program, in the temporary directory, and go
// with it. A test double whose path has a blank is given from a copy too.
class ReachableCopies {
public:
    static std::string Of(const std::string& path) {
        static ReachableCopies copies;
        const std::lock_guard<std::mutex> held(copies.mutex_);
        auto found = copies.made_.find(path);
        if (found != copies.made_.end()) return found->second;
        if (copies.dir_.empty()) {
            std::string pattern = TemporaryDirectory() + "/arrgen-reachable-XXXXXX";
            if (mkdtemp(&pattern[0]) == nullptr || chmod(pattern.c_str(), 0755) != 0) return path;
            copies.dir_ = pattern;
        }
        const std::string copy =
            copies.dir_ + "/" + std::to_string(copies.made_.size()) + "-" + std::filesystem::path(path).filename().string();
        std::error_code error;
        std::filesystem::copy_file(path, copy, error);
        if (error || chmod(copy.c_str(), 0755) != 0) return path;
        copies.made_[path] = copy;
        return copy;
    }

private:
    ReachableCopies() = default;
    ~ReachableCopies() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    std::mutex mutex_;
    std::map<std::string, std::string> made_;
    std::string dir_;
};

// `library` as LD_PRELOAD can name it: the loader splits the variable at
// blanks and colons, so a path with one is given as a copy.
inline std::string Preloadable(const std::string& library) {
    return library.find_first_of(" :") == std::string::npos ? library : ReachableCopies::Of(library);
}

// A started run: its process and the read ends of its output.
struct Process {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
    std::chrono::steady_clock::time_point deadline;  // RunOptions::timeLimitSeconds from its start
};

// Standard output and error are pipes, not files, so that a file-size limit
// set for the tool does not cut short what it prints.
inline Process Start(const std::string& given, const std::vector<std::string>& args, const RunOptions& givenOptions = {}) {
    Process process;
    std::string exe = given;
    RunOptions options = givenOptions;
    const bool otherUser = options.user >= 0 && geteuid() == 0;
    if (otherUser) exe = ReachableCopies::Of(given);
    // Each test double is named in its own LD_PRELOAD entry; they are joined
    // into one, each from a copy where the loader could not take its path
    // (it splits the variable at blanks and colons) or another user reach it.
    std::string preload;
    std::vector<std::string> environment;
    for (const std::string& entry : options.environment) {
        if (entry.rfind("LD_PRELOAD=", 0) != 0) {
            environment.push_back(entry);
            continue;
        }
        const std::string library = entry.substr(11);
        preload += (preload.empty() ? "" : ":") + (otherUser ? ReachableCopies::Of(library) : Preloadable(library));
    }
    if (!preload.empty()) environment.push_back("LD_PRELOAD=" + preload);
    options.environment = environment;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return process;

    const pid_t pid = fork();
    if (pid == 0) {
        const int in = options.stdinFd >= 0 ? options.stdinFd : open("/dev/null", O_RDONLY);
        if (in < 0) _exit(120);
        dup2(in, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (options.closeStdinAndStdout) {
            close(0);
            close(1);
        }
        for (int fd : options.closed) close(fd);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(121);
        if (options.cwdFd >= 0 && fchdir(options.cwdFd) != 0) _exit(121);
        if (options.umask >= 0) umask(static_cast<mode_t>(options.umask));
        if (options.user >= 0 && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.user)) != 0 ||
             setuid(static_cast<uid_t>(options.user)) != 0)) {
            _exit(123);
        }
        signal(SIGXFSZ, SIG_DFL);
        struct rlimit noCore {};  // signals that dump core are sent on purpose
        setrlimit(RLIMIT_CORE, &noCore);
        if (options.fileSizeLimit >= 0) {
            struct rlimit limit {};
            limit.rlim_cur = static_cast<rlim_t>(options.fileSizeLimit);
            limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
        }
        const std::pair<int, long long> limits[] = {{RLIMIT_NOFILE, options.openFileLimit},
                                                    {RLIMIT_AS, options.addressSpaceLimit}};
        for (const auto& [resource, value] : limits) {
            if (value < 0) continue;
            struct rlimit limit {};
            limit.rlim_cur = static_cast<rlim_t>(value);
            limit.rlim_max = static_cast<rlim_t>(value);
            if (setrlimit(resource, &limit) != 0) _exit(122);
        }
        for (const std::string& entry : options.environment) {
            const std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
        std::vector<char*> argv;
#ifdef ARRGEN_TEST_EMULATOR
        // Built for another processor: the tool runs under the emulator the
        // test itself runs under.
        argv.push_back(const_cast<char*>(ARRGEN_TEST_EMULATOR));
#endif
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    process.pid = pid;
    process.out = outPipe[0];
    process.err = errPipe[0];
    process.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
    return process;
}

// Reads what the run prints up to a line that starts with `prefix`, or to the
// end of its output. True when that line came.
inline bool WaitForLine(const Process& process, const std::string& prefix, std::string* seen) {
    char c = 0;
    std::string line;
    // A run that prints nothing for a minute has hung: the wait ends, and the
    // test with it, rather than CI's whole job.
    struct pollfd ready = {process.out, POLLIN, 0};
    while (poll(&ready, 1, 60000) == 1 && read(process.out, &c, 1) == 1) {
        seen->push_back(c);
        if (c != '\n') {
            line.push_back(c);
            continue;
        }
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
        line.clear();
    }
    return false;
}

// Reads the rest of what the run prints and waits for its end. A run still
// going at its deadline has hung: it is killed, and its result says so
// (status -1, a line in err), so that the test fails with its name rather
// than CI's job at its own time-out.
inline RunResult Finish(const Process& process, std::string alreadySeen = "") {
    using Clock = std::chrono::steady_clock;
    RunResult result;
    result.out = std::move(alreadySeen);
    if (process.pid < 0) return result;
    struct pollfd fds[2] = {{process.out, POLLIN, 0}, {process.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool killed = false;
    Clock::time_point deadline = process.deadline;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int ready = left > 0 ? poll(fds, 2, static_cast<int>(left < 60000 ? left : 60000)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            if (Clock::now() < deadline) continue;
            if (killed) break;  // its output is held open by another process: no more is read
            kill(process.pid, SIGKILL);
            killed = true;
            deadline = Clock::now() + std::chrono::seconds(10);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const struct pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    if (!killed && open > 0) kill(process.pid, SIGKILL);  // poll itself failed: the run is not left behind
    waitpid(process.pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (killed) {
        result.status = -1;
        result.err += "\n(the test killed this run: it had not ended within its time limit)\n";
    }
    return result;
}

#ifdef ARRGEN_PAUSE_AT_LIBRARY
// A run held at a chosen call (support/pause_at.c): `call` is "fwrite:3",
// "renameat:1:after" and the like. Start returns once the run stopped there
// (`paused`) or ended first; Release lets it go on, and waits for its end.
// A signal sent while it is held meets the run at that very point.
class Held {
public:
    Held(const std::string& exe, const std::vector<std::string>& args, const std::string& call,
         RunOptions options = {}) {
        int in[2];
        if (pipe2(in, O_CLOEXEC) != 0) return;
        options.stdinFd = in[0];
        options.environment.push_back("LD_PRELOAD=" ARRGEN_PAUSE_AT_LIBRARY);
        options.environment.push_back("ARRGEN_TEST_PAUSE_AT=" + call);
        options.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
        process = Start(exe, args, options);
        close(in[0]);
        hold_ = in[1];
        paused = WaitForLine(process, "paused at ", &seen);
    }
    ~Held() {
        if (hold_ >= 0) Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

    RunResult Release() {
        close(hold_);
        hold_ = -1;
        return Finish(process, seen);
    }

    Process process;
    std::string seen;     // what it printed up to the pause
    bool paused = false;  // false: it ended, or printed nothing for a minute, before the call

private:
    int hold_ = -1;  // the write end of its standard input: closed, the run goes on
};
#endif

inline RunResult RunArrgen(const std::string& exe, const std::vector<std::string>& args, const RunOptions& options = {}) {
    return Finish(Start(exe, args, options));
}

}  // namespace arrgen_test

#endif  // _WIN32

#endif
