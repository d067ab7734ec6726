// Test support on POSIX: what a directory holds, a file's inode, mode and
// access ACL, runs fed through a pipe, and the tools and rights some tests
// need.
#ifndef ARRGEN_TESTS_POSIX_FILES_HPP
#define ARRGEN_TESTS_POSIX_FILES_HPP

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "process.hpp"

// In the portable build (the generic POSIX file, on Linux) the tool has none
// of Linux's own calls: a test of what only they give skips, saying which.
#ifdef ARRGEN_GENERIC_POSIX
#define ARRGEN_NEEDS_LINUX_KERNEL(what) GTEST_SKIP() << "the portable build has no " what
#else
#define ARRGEN_NEEDS_LINUX_KERNEL(what) static_cast<void>(0)
#endif

namespace arrgen_test {

// Root runs some tests as this ordinary user.
constexpr int kNobody = 65534;

#ifdef ARRGEN_NO_TMPFILE_LIBRARY
// Makes every request for an anonymous file fail, as on a file system that
// has none: the tool then writes a named temporary file.
const std::vector<std::string> kNoAnonymousFiles = {"LD_PRELOAD=" ARRGEN_NO_TMPFILE_LIBRARY,
                                                    "ASAN_OPTIONS=verify_asan_link_order=0"};
#endif

// strace, for the tests that make system calls fail; "" when not installed.
inline std::string StracePath() {
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace", "/usr/local/bin/strace"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return "";
}

// True where a private mount namespace can be made (root and unshare).
inline bool PrivateMountNamespaces() {
    return std::system("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
}

// The names in `dir`, sorted, but `except`.
inline std::vector<std::string> Names(const std::string& dir, const std::string& except = "") {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != except) names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file's POSIX access ACL as the kernel stores it; empty when it has none.
inline std::string AccessAclOf(const std::string& path) {
    char buffer[4096];
    const ssize_t n = getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
}

// Feeds `bytes` through a pipe to the run's standard input; a run that stops
// reading early is no failure of the feeder.
inline RunResult RunOnPipe(const std::string& exe, const std::vector<std::string>& args, const std::string& bytes,
                           RunOptions options = {}) {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    std::thread feeder([&] {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    options.stdinFd = fds[0];
    const RunResult r = RunArrgen(exe, args, options);
    close(fds[0]);
    feeder.join();
    return r;
}

// Sets or clears a directory's append-only flag (root, and a file system
// that has the flag); false when that cannot be done.
inline bool SetAppendOnly(const std::string& path, bool on) {
#ifdef FS_IOC_GETFLAGS
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool set = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
    set = set && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return set;
#else
    (void)path;
    (void)on;
    return false;
#endif
}

// A directory made append-only for one test, and made ordinary again after
// it, so that it can be removed.
struct AppendOnlyFlag {
    explicit AppendOnlyFlag(std::string dir) : path(std::move(dir)), set(SetAppendOnly(path, true)) {}
    ~AppendOnlyFlag() {
        if (set) SetAppendOnly(path, false);
    }
    AppendOnlyFlag(const AppendOnlyFlag&) = delete;
    AppendOnlyFlag& operator=(const AppendOnlyFlag&) = delete;
    std::string path;
    bool set;
};

}  // namespace arrgen_test

#endif
