// POSIX (Linux first) side of the platform interface.
//
// OutFile is worked on through a descriptor of its directory: the file is
// looked at, opened, named and renamed relative to it, so no path longer than
// the caller's own is ever built, and only the last component of OutFile
// ever gets a suffix.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#endif

#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform.hpp"

#ifndef O_TMPFILE
#define O_TMPFILE 0  // no anonymous files here: every output gets a named temporary file
#endif

namespace platform {
namespace {

// ---- signals: a named temporary file never outlives the process ---------

// Every signal whose default action ends the process, but SIGPIPE and
// SIGXFSZ (ignored: they become write errors) and SIGKILL (which nothing can
// catch). The real-time signals are added at run time.
const int kEndingSignals[] = {
    SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
    // The synchronous ones: a fault in the tool still takes its name along.
    SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGSYS, SIGTRAP,
};

constexpr std::size_t kNameCapacity = NAME_MAX + 1;

volatile std::sig_atomic_t gArmed = 0;
int gArmedDirectory = -1;
char gArmedName[kPathCapacity];

extern "C" void RemoveTemporaryAndDie(int sig) {
    if (gArmed) unlinkat(gArmedDirectory, gArmedName, 0);
    // Die of the same signal, so that the caller's status still says how the
    // run ended: the signal is blocked here and arrives once this returns.
    signal(sig, SIG_DFL);
    raise(sig);
}

// Holds back every signal that can be held (all but SIGKILL and SIGSTOP)
// while a temporary name comes or goes, so that a name never exists without
// the handler knowing it, and while OutFile is being put in place.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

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

// Call with signals blocked.
void Arm(int directory, const char* name) {
    Format(gArmedName, "%s", name);
    gArmedDirectory = directory;
    gArmed = 1;
}

void Disarm() { gArmed = 0; }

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

void CloseIfOpen(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

// Opens a directory to work in: readable when it may be read (the file
// flags can then be asked for), otherwise only as a place.
int OpenDirectory(int at, const char* path) {
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Opens the directory of `path` (relative to `at`; `at` itself when the path
// has no directory part) and copies the last component into `name`. False
// when there is no last component ("", "dir/") or it is longer than a name
// can be.
bool OpenParent(int at, const char* path, int* directory, char (&name)[kPathCapacity]) {
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    if (*base == '\0' || std::strlen(base) >= kNameCapacity) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = -1;
    if (slash == nullptr) {
        fd = OpenDirectory(at, ".");
    } else {
        char parent[PATH_MAX];
        const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (length >= sizeof parent) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::memcpy(parent, path, length);
        parent[length] = '\0';
        fd = OpenDirectory(at, parent);
    }
    if (fd < 0) return false;
    *directory = fd;
    Format(name, "%s", base);
    return true;
}

bool OnProc(int directory) {
#ifdef PROC_SUPER_MAGIC
    struct statfs fs {};
    return fstatfs(directory, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
    (void)directory;
    return false;
#endif
}

// Where OutFile's text really goes, once every symbolic link is followed.
struct Final {
    bool exists = false;
    struct stat st {};
    bool throughProc = false;  // a link under /proc was read on the way
};

// Follows `path` through any chain of symbolic links, each read relative to
// its own directory, to the name the text is written to: out->directory and
// out->target. A chain may end at a name that does not exist yet. False when
// a link cannot be read, or a name cannot be looked at for another reason
// than its absence.
bool FollowLinks(const char* path, Output* out, Final* final) {
    if (!OpenParent(AT_FDCWD, path, &out->directory, out->target)) return false;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (fstatat(out->directory, out->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) {
            final->exists = true;
            final->st = st;
            return true;
        }
        if (hops == 40) return false;  // as the kernel's own limit: a loop
        char link[PATH_MAX];
        const ssize_t length = readlinkat(out->directory, out->target, link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
        link[length] = '\0';
        if (OnProc(out->directory)) final->throughProc = true;
        int next = -1;
        if (!OpenParent(out->directory, link, &next, out->target)) return false;
        close(out->directory);
        out->directory = next;
    }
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

// A hidden name beside the target that tells whose it is, ".out.h.Xy12Ab",
// shortened to fit any file system's name limit.
void TemporaryNameFor(const char* target, char (&name)[kPathCapacity]) {
    char suffix[7];
    RandomSuffix(suffix);
    Format(name, ".%.200s.%s", target, suffix);
}

bool ProcLinkOf(int fd, char (&link)[32]) { return Format(link, "/proc/self/fd/%d", fd); }

bool AppendOnly(int directory) {
#ifdef FS_IOC_GETFLAGS
    int flags = 0;
    return ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL) != 0;
#else
    (void)directory;
    return false;
#endif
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

// Writes into `fd`, which is OutFile itself: a regular file is emptied first.
OpenResult InPlace(int fd, Output* out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    out->inPlace = true;
    out->regular = S_ISREG(st.st_mode);
    if (out->regular && ftruncate(fd, 0) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    return Opened(fd, out);
}

// Devices, FIFOs, and the links under /proc that name no plain file.
OpenResult OpenInPlace(const char* path, const FileId& input, Output* out) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return OpenResult::CannotOpen;
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (!known || Same(IdOf(st), input)) {
        close(fd);
        return known ? OpenResult::IsInput : OpenResult::CannotOpen;
    }
    return InPlace(fd, out);
}

const char kAccessAcl[] = "system.posix_acl_access";

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

// Gives the replacement `fd` the access of the file it replaces: owner and
// group where the process may set them (root, or a member of the group), as
// an editor that rewrites a file does; the access ACL, or none when the old
// file has none (not one inherited from the directory); and the mode bits.
// False when that cannot be done without widening access: OutFile is then
// written in place instead. A file system without modes (vfat) keeps its own.
bool TakeAccessOf(int old, const struct stat& st, int fd) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        errno = 0;  // not ours to give: the file is the process's own, as any new file
    }
    char acl[4096];
    const ssize_t length = fgetxattr(old, kAccessAcl, acl, sizeof acl);
    if (length >= 0) {
        if (fsetxattr(fd, kAccessAcl, acl, static_cast<std::size_t>(length), 0) != 0) return false;
    } else if (errno == ENODATA || Unsupported(errno)) {
        if (fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && !Unsupported(errno)) return false;
    } else {
        return false;
    }
    // With an ACL the group bits are its mask, as the ACL just set has it.
    return fchmod(fd, st.st_mode & 07777) == 0 || errno == EPERM || Unsupported(errno);
}

// A file for the new text in OutFile's directory, readable back for a copy:
// anonymous where the file system allows it, so that not even SIGKILL leaves
// it behind; otherwise a hidden name, created exclusively and removed by
// every ending the process sees. A new OutFile's file is made with 0666, so
// that the umask and the directory's default ACL apply as to any new file;
// a replacement starts at 0600 and then takes the old file's access. -1 with
// errno set when the directory takes no new file, or none that could be
// removed again.
int CreateTemporary(bool replacing, bool appendOnly, Output* out) {
    const mode_t mode = replacing ? 0600 : 0666;
    if (O_TMPFILE != 0) {
        const int fd = openat(out->directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        // A kernel or file system without anonymous files says so in one of
        // these ways; any other error is the directory's own.
        if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
        if (fd >= 0) {
            // Giving it a name later needs /proc.
            char self[32];
            if (ProcLinkOf(fd, self) && access(self, F_OK) == 0) {
                out->anonymous = true;
                return fd;
            }
            close(fd);
        }
    }
    if (appendOnly) {
        errno = EPERM;
        return -1;
    }
    for (int tries = 0; tries < 100; ++tries) {
        TemporaryNameFor(out->target, out->temporary);
        SignalsBlocked blocked;
        const int fd = openat(out->directory, out->temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            Arm(out->directory, out->temporary);
            return fd;
        }
        out->temporary[0] = '\0';
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Gives the anonymous new text `text` the name `name` in OutFile's directory.
bool Link(int text, const Output* out, const char* name) {
    char self[32];
    return ProcLinkOf(text, self) && linkat(AT_FDCWD, self, out->directory, name, AT_SYMLINK_FOLLOW) == 0;
}

// Gives the anonymous new text a hidden name beside its target. Call with
// signals blocked.
bool NameAnonymous(int text, Output* out) {
    for (int tries = 0; tries < 100; ++tries) {
        TemporaryNameFor(out->target, out->temporary);
        if (Link(text, out, out->temporary)) {
            Arm(out->directory, out->temporary);
            out->anonymous = false;
            return true;
        }
        if (errno != EEXIST) break;
    }
    out->temporary[0] = '\0';
    return false;
}

// The kernel refuses to rename over OutFile although OutFile may be written:
// a mount point (a bind-mounted file), a sticky directory and another user's
// file, an append-only directory.
bool RenameRefused(int error) { return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV; }

// Writes the finished new text `text` into OutFile itself, emptied first;
// emptied again when that fails. Call with signals blocked.
bool CopyIn(int text, Output* out) {
    static char buffer[1 << 16];
    if (ftruncate(out->existing, 0) != 0) return false;
    off_t at = 0;
    bool copied = true;
    for (;;) {
        const ssize_t got = pread(text, buffer, sizeof buffer, at);
        if (got == 0) break;
        if (got < 0) {
            copied = false;
            break;
        }
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = pwrite(out->existing, buffer + done, static_cast<std::size_t>(got - done), at + done);
            copied = put > 0;
            if (copied) done += put;
        }
        if (!copied) break;
        at += got;
    }
    if (!copied && ftruncate(out->existing, 0) != 0) errno = 0;  // best effort: the run fails either way
    const bool closed = close(out->existing) == 0;
    out->existing = -1;
    return copied && closed;
}

// Closes the new text's stream; false when that fails (a late write error).
bool CloseStream(Output* out) {
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    out->descriptor = -1;
    return closed;
}

bool RemoveTemporary(Output* out) {
    if (out->temporary[0] == '\0') return true;
    SignalsBlocked blocked;
    const bool removed = unlinkat(out->directory, out->temporary, 0) == 0;
    Disarm();
    out->temporary[0] = '\0';
    return removed;
}

OpenResult Open(const char* path, const FileId& input, Output* out) {
    // Checked before opening: opening a FIFO that is the input for writing
    // would wait for a reader forever.
    struct stat st {};
    bool exists = stat(path, &st) == 0;
    if (!exists && errno != ENOENT) return OpenResult::CannotOpen;
    if (exists && Same(IdOf(st), input)) return OpenResult::IsInput;
    if (exists && !S_ISREG(st.st_mode)) return OpenInPlace(path, input, out);

    Final final;
    if (!FollowLinks(path, out, &final)) return OpenResult::CannotOpen;
    if (!exists && final.exists) {
        // Made meanwhile (a rival run): replaced as any existing OutFile.
        st = final.st;
        exists = true;
    }
    if (exists && !(final.exists && Same(IdOf(final.st), IdOf(st)))) {
        // A link under /proc to a file that has no name (deleted) is written
        // in place; otherwise the path changed while it was followed.
        if (final.throughProc) {
            CloseIfOpen(&out->directory);
            return OpenInPlace(path, input, out);
        }
        return OpenResult::CannotOpen;
    }

    if (exists) {
        // Opened to learn whether OutFile may be written, and kept for the
        // cases where it is written in place after all.
        out->existing = openat(out->directory, out->target, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (out->existing < 0) return OpenResult::CannotOpen;
        struct stat now {};
        if (fstat(out->existing, &now) != 0 || !S_ISREG(now.st_mode)) return OpenResult::CannotOpen;
        if (Same(IdOf(now), input)) return OpenResult::IsInput;
        if (!Same(IdOf(now), IdOf(st))) return OpenResult::CannotOpen;
    }

    // An append-only directory takes new names but removes none: the new text
    // must never get a name there unless that name is OutFile.
    const bool appendOnly = AppendOnly(out->directory);
    const int fd = CreateTemporary(exists, appendOnly, out);
    if (fd < 0) {
        // No temporary file can be made here: written in place.
        if (errno != EACCES && errno != EPERM) return OpenResult::CannotOpen;
        if (exists) {
            const int existing = out->existing;
            out->existing = -1;
            return InPlace(existing, out);
        }
        if (!appendOnly) return OpenResult::CannotOpen;
        const int created =
            openat(out->directory, out->target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        return created >= 0 ? InPlace(created, out) : OpenResult::CannotOpen;
    }
    // Replacing OutFile in an append-only directory is copying into it; a new
    // OutFile there is the anonymous file's one name.
    out->copyIn = appendOnly || (exists && !TakeAccessOf(out->existing, st, fd));
    return Opened(fd, out);
}

// What is at OutFile's name now may be replaced: nothing, or a regular file.
bool MayReplace(const Output* out) {
    struct stat st {};
    if (fstatat(out->directory, out->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode);
}

// Puts the closed new text `text` in OutFile's place. Call with signals
// blocked.
bool Publish(int text, Output* out) {
    if (out->copyIn) {
        if (out->existing < 0) return Link(text, out, out->target);
        return CopyIn(text, out) && RemoveTemporary(out);
    }
    if (out->anonymous) {
        // A new OutFile is the anonymous file's first and only name.
        if (out->existing < 0 && Link(text, out, out->target)) return true;
        if (out->existing < 0 && errno != EEXIST) return false;
    }
    // Where there was no OutFile, one may have come meanwhile: a rival run's
    // text is replaced as any regular file, anything else is left alone.
    if (out->existing < 0 && !MayReplace(out)) return false;
    if (out->anonymous && !NameAnonymous(text, out)) return false;
    if (renameat(out->directory, out->temporary, out->directory, out->target) == 0) {
        Disarm();
        out->temporary[0] = '\0';
        return true;
    }
    if (out->existing < 0 || !RenameRefused(errno)) return false;
    return CopyIn(text, out) && RemoveTemporary(out);
}

}  // namespace

void PrepareProcess() {
    // A closed standard descriptor is opened on a placeholder that fails on
    // use: a directory in place of standard input (it reads as no file at
    // all), the full device in place of standard output and error (every
    // write fails), so that no file the tool opens can become one of them.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // Each opens on the lowest free descriptor: fd itself, when it is
        // really closed.
        int placeholder = fd == 0 ? open("/", O_RDONLY | O_DIRECTORY) : open("/dev/full", O_WRONLY);
        if (placeholder < 0) placeholder = open("/dev/null", O_RDWR);
        if (placeholder >= 0 && placeholder != fd) close(placeholder);
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    sigfillset(&action.sa_mask);
    const auto handle = [&action](int sig) {
        struct sigaction previous {};
        // A signal the caller chose to ignore (nohup, a background job) stays
        // ignored: put back before the handler could run.
        if (sigaction(sig, &action, &previous) == 0 && previous.sa_handler == SIG_IGN) {
            sigaction(sig, &previous, nullptr);
        }
    };
    SignalsBlocked blocked;  // an ignored signal that comes meanwhile stays ignored
    for (int sig : kEndingSignals) handle(sig);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) handle(sig);
#endif
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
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
    const char* path = std::getenv("TMPDIR");
    if (path == nullptr || *path == '\0') path = "/tmp";
    const int directory = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) return nullptr;
    int fd = O_TMPFILE != 0 ? openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // A name that exists only until it is removed, before any byte is
        // written; a copy that cannot lose its name is no scratch file.
        char name[kNameCapacity];
        char suffix[7];
        RandomSuffix(suffix);
        Format(name, "arrgen-%s", suffix);
        SignalsBlocked blocked;
        fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) break;
        if (unlinkat(directory, name, 0) != 0) {
            close(fd);
            fd = -1;
            break;
        }
    }
    close(directory);
    std::FILE* stream = nullptr;
    return fd >= 0 && Wrap(fd, "w+b", &stream) ? stream : nullptr;
}

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    const OpenResult result = Open(path, input, out);
    // Whatever was made on the way is gone again.
    if (result != OpenResult::Opened) DiscardOutput(out);
    return result;
}

bool CommitOutput(Output* out) {
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    if (out->inPlace) return CloseStream(out);

    // From here to the end no signal but SIGKILL lands: one that comes waits
    // until OutFile is complete and no temporary name is left.
    SignalsBlocked blocked;
    // The text is named or read back through a descriptor of its own, so that
    // the stream is closed, and its last error known, before OutFile changes.
    const int text = fcntl(out->descriptor, F_DUPFD_CLOEXEC, 0);
    if (text < 0) return false;
    const bool done = CloseStream(out) && Publish(text, out);
    close(text);
    if (done) DiscardOutput(out);  // closes what is still open; nothing is left to remove
    return done;
}

void DiscardOutput(Output* out) {
    if (out->stream != nullptr) {
        // Best effort: the run fails either way.
        if (out->inPlace && out->regular && ftruncate(out->descriptor, 0) != 0) errno = 0;
        CloseStream(out);
    } else {
        CloseIfOpen(&out->descriptor);
    }
    RemoveTemporary(out);
    CloseIfOpen(&out->existing);
    CloseIfOpen(&out->directory);
}

}  // namespace platform
