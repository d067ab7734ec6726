// POSIX (Linux first) side of the platform interface.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.hpp"

#ifndef O_TMPFILE
#define O_TMPFILE 0  // no anonymous files here: every output gets a named temporary file
#endif

namespace platform {
namespace {

// ---- the named temporary output, removed when a signal ends the run ------

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gTemporaryArmed = 0;
char gTemporaryPath[kPathCapacity];

extern "C" void RemoveTemporaryAndDie(int sig) {
    if (gTemporaryArmed) unlink(gTemporaryPath);
    // Die of the same signal, so that the caller's status still says how the
    // run ended: the signal is blocked here and arrives once this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds the cleanup signals back while a temporary name comes or goes, so
// that a name never exists without the handler knowing it.
class CleanupSignalsBlocked {
public:
    CleanupSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kCleanupSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~CleanupSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    CleanupSignalsBlocked(const CleanupSignalsBlocked&) = delete;
    CleanupSignalsBlocked& operator=(const CleanupSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Formats into a fixed buffer; false when the text does not fit. Paths are
// always arguments, never the format.
template <std::size_t N, typename... Args>
bool Format(char (&buffer)[N], const char* format, Args... args) {
    const int length = std::snprintf(buffer, N, format, args...);
    return length >= 0 && static_cast<std::size_t>(length) < N;
}

// Call with the cleanup signals blocked.
void ArmTemporary(const char* path) {
    static_assert(sizeof gTemporaryPath >= kPathCapacity, "a temporary name always fits");
    std::memcpy(gTemporaryPath, path, std::strlen(path) + 1);
    gTemporaryArmed = 1;
}

// ---- files ----------------------------------------------------------------

FileId IdOf(const struct stat& st) {
    FileId id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

bool Same(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = Nanoseconds(st.st_mtim);
    stamp.changed = Nanoseconds(st.st_ctim);
    return stamp;
}

// Puts the directory part of `path` ("." when it has none) into `directory`
// and returns its last part.
const char* SplitPath(const char* path, char (&directory)[kPathCapacity]) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        Format(directory, "%s", ".");
        return path;
    }
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= kPathCapacity) return nullptr;
    std::memcpy(directory, path, length);
    directory[length] = '\0';
    return slash + 1;
}

// Six characters that differ between runs and between tries.
void RandomSuffix(char (&suffix)[7]) {
    static std::uint64_t state = 0;
    if (state == 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        state = static_cast<std::uint64_t>(Nanoseconds(now)) ^ (static_cast<std::uint64_t>(getpid()) << 32);
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        suffix[i] = kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
}

// A hidden name beside the target that tells whose it is: ".out.h.Xy12Ab".
bool TemporaryNameFor(const char* target, char (&name)[kPathCapacity]) {
    char directory[kPathCapacity];
    const char* base = SplitPath(target, directory);
    char suffix[7];
    RandomSuffix(suffix);
    return base != nullptr && Format(name, "%s/.%.200s.%s", directory, base, suffix);
}

bool ProcLinkOf(int fd, char (&link)[32]) { return Format(link, "/proc/self/fd/%d", fd); }

// Where a regular or absent OutFile is really written: the file a symbolic
// link points to (through any chain of links, even one whose last target does
// not exist yet), so that the link stays a link. False when the path cannot
// be followed, or leads somewhere other than a plain file's path (the links
// under /proc that name pipes and deleted files).
bool ResolveTarget(const char* path, bool exists, const struct stat& existing, char (&target)[kPathCapacity]) {
    struct stat st {};
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return Format(target, "%s", path);
    if (exists) {
        char* real = realpath(path, nullptr);
        const bool copied = real != nullptr && Format(target, "%s", real);
        std::free(real);
        return copied && stat(target, &st) == 0 && Same(IdOf(st), IdOf(existing));
    }
    if (!Format(target, "%s", path)) return false;
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(target, &st) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) return false;
        char link[kPathCapacity];
        const ssize_t length = readlink(target, link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
        link[length] = '\0';
        char directory[kPathCapacity];
        if (link[0] == '/' || SplitPath(target, directory) == nullptr) {
            if (!Format(target, "%s", link)) return false;
        } else if (!Format(target, "%s/%s", directory, link)) {
            return false;
        }
    }
    return false;
}

bool Wrap(int fd, const char* mode, std::FILE** stream) {
    *stream = fdopen(fd, mode);
    if (*stream == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

OpenResult Opened(int fd, Output* out) {
    std::FILE* stream = nullptr;
    if (!Wrap(fd, "wb", &stream)) return OpenResult::CannotOpen;
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    out->stream = stream;
    out->descriptor = fd;
    return OpenResult::Opened;
}

// Devices, FIFOs, and regular files whose directory allows no new file.
OpenResult OpenInPlace(const char* path, const FileId& input, Output* out) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return OpenResult::CannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    if (Same(IdOf(st), input)) {
        close(fd);
        return OpenResult::IsInput;
    }
    out->inPlace = true;
    out->regular = S_ISREG(st.st_mode);
    if (out->regular && ftruncate(fd, 0) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    return Opened(fd, out);
}

mode_t NewFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
}

// A file for the new text in the target's directory, with `mode`: anonymous
// where the file system allows it, so that not even SIGKILL leaves it behind;
// otherwise a hidden name, created exclusively and removed by every ending
// the process sees. -1 with errno set when the directory takes no new file.
int CreateTemporary(mode_t mode, Output* out) {
    char directory[kPathCapacity];
    if (SplitPath(out->target, directory) == nullptr) return -1;
    if (O_TMPFILE != 0) {
        const int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // A kernel or file system without anonymous files says so in one of
        // these ways; any other error is the directory's own.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        if (fd >= 0) {
            // Giving it a name later needs /proc.
            char self[32];
            if (ProcLinkOf(fd, self) && access(self, F_OK) == 0 && fchmod(fd, mode) == 0) {
                out->anonymous = true;
                return fd;
            }
            close(fd);
        }
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryNameFor(out->target, out->temporary)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        CleanupSignalsBlocked blocked;
        const int fd = open(out->temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            out->temporary[0] = '\0';
            return -1;
        }
        ArmTemporary(out->temporary);
        if (fchmod(fd, mode) != 0) {
            const int error = errno;
            close(fd);
            DiscardOutput(out);
            errno = error;
            return -1;
        }
        return fd;
    }
    out->temporary[0] = '\0';
    errno = EEXIST;
    return -1;
}

// Gives the anonymous new text a hidden name beside its target.
bool NameAnonymous(Output* out) {
    char self[32];
    if (!ProcLinkOf(out->descriptor, self)) return false;
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryNameFor(out->target, out->temporary)) break;
        CleanupSignalsBlocked blocked;
        if (linkat(AT_FDCWD, self, AT_FDCWD, out->temporary, AT_SYMLINK_FOLLOW) == 0) {
            ArmTemporary(out->temporary);
            out->anonymous = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    out->temporary[0] = '\0';
    return false;
}

}  // namespace

void PrepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);  // the lowest free descriptor: fd
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigfillset(&action.sa_mask);
    for (int sig : kCleanupSignals) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(sig, &action, nullptr);
    }
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

bool OpenInput(const char* path, Input* in) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return false;
    }
    if (!Wrap(fd, "rb", &in->stream)) return false;
    in->id = IdOf(st);
    in->stamp = StampOf(st);
    // A regular file of stated size 0 may still have content (many files
    // under /proc do): it is read to its end like a pipe.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        in->kind = InputKind::Sized;
        in->size = static_cast<std::int64_t>(st.st_size);
    }
    return true;
}

bool InputUnchanged(const Input& in) {
    if (!in.stamp.regular) return true;
    struct stat st {};
    if (fstat(fileno(in.stream), &st) != 0) return false;
    const FileStamp now = StampOf(st);
    return now.size == in.stamp.size && now.modified == in.stamp.modified && now.changed == in.stamp.changed;
}

std::FILE* OpenScratch() {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    int fd = O_TMPFILE != 0 ? open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    if (fd < 0) {
        char name[kPathCapacity];
        if (!Format(name, "%s/arrgen-XXXXXX", dir)) return nullptr;
        fd = mkstemp(name);
        if (fd < 0) return nullptr;
        unlink(name);
    }
    std::FILE* stream = nullptr;
    return Wrap(fd, "w+b", &stream) ? stream : nullptr;
}

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    // Checked before opening: opening a FIFO that is the input for writing
    // would wait for a reader forever.
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return OpenResult::CannotOpen;
    if (exists && Same(IdOf(st), input)) return OpenResult::IsInput;
    if (exists && !S_ISREG(st.st_mode)) return OpenInPlace(path, input, out);
    if (!ResolveTarget(path, exists, st, out->target)) return OpenInPlace(path, input, out);
    // No file name to give the new text: an empty path, or one ending in "/".
    const char* slash = std::strrchr(out->target, '/');
    if (*(slash != nullptr ? slash + 1 : out->target) == '\0') return OpenResult::CannotOpen;

    mode_t mode = NewFileMode();
    if (exists) {
        // OutFile itself is opened only to learn whether it may be written.
        const int existing = open(out->target, O_WRONLY | O_CLOEXEC);
        if (existing < 0) return OpenResult::CannotOpen;
        struct stat now {};
        const bool same = fstat(existing, &now) == 0 && Same(IdOf(now), input);
        close(existing);
        if (same) return OpenResult::IsInput;
        mode = static_cast<mode_t>(st.st_mode & 07777);
    }
    const int fd = CreateTemporary(mode, out);
    if (fd >= 0) return Opened(fd, out);
    // A writable OutFile in a directory that takes no new file: written in place.
    if (exists && (errno == EACCES || errno == EPERM)) return OpenInPlace(path, input, out);
    return OpenResult::CannotOpen;
}

bool CommitOutput(Output* out) {
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    if (out->anonymous && !NameAnonymous(out)) return false;
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    out->descriptor = -1;
    if (!closed || out->inPlace) return closed;
    CleanupSignalsBlocked blocked;
    if (rename(out->temporary, out->target) != 0) return false;
    gTemporaryArmed = 0;
    out->temporary[0] = '\0';
    return true;
}

void DiscardOutput(Output* out) {
    if (out->stream != nullptr) {
        // Best effort: the run fails either way.
        if (out->inPlace && out->regular && ftruncate(out->descriptor, 0) != 0) errno = 0;
        std::fclose(out->stream);
        out->stream = nullptr;
        out->descriptor = -1;
    }
    if (out->temporary[0] != '\0') {
        CleanupSignalsBlocked blocked;
        unlink(out->temporary);
        gTemporaryArmed = 0;
        out->temporary[0] = '\0';
    }
}

}  // namespace platform
