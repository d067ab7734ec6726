// POSIX side of the platform interface: what POSIX.1-2008 gives every
// system. What only one kernel has (anonymous files, ACLs, file flags, the
// names of the file times) is asked of posix_kernel.hpp; signals are in
// posix_signals.cpp, OutFile in platform_posix_output.cpp. This file: the
// process, the report, the input and the scratch file.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "posix_files.hpp"
#include "posix_kernel.hpp"
#include "posix_signals.hpp"

namespace platform {
namespace posix {

FileId IdOf(const struct stat& st) {
    FileId id;
    id.known = true;
    id.volume = static_cast<std::uint64_t>(st.st_dev);
    id.file = static_cast<std::uint64_t>(st.st_ino);
    return id;
}

bool SameFile(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.file == b.file;
}

FileStamp StampOf(const struct stat& st) {
    FileStamp stamp;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.size = static_cast<std::int64_t>(st.st_size);
    stamp.modified = kernel::ModifiedTime(st);
    stamp.changed = kernel::ChangedTime(st);
    return stamp;
}

void CloseIfOpen(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

bool StreamOnDescriptor(int fd, const char* mode, std::FILE** stream) {
    *stream = fdopen(fd, mode);
    if (*stream == nullptr) {
        close(fd);
        return false;
    }
    return true;
}

int OpenDirectory(int at, const char* path) {
    const int fd = openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return kernel::OpenDirectoryAsPlace(at, path);
}

void RandomSuffix(std::uint64_t* state, char (&suffix)[7]) {
    if (*state == 0) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        *state = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
        // Where this process's stack lies differs between processes that
        // start in the same nanosecond.
        *state ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&now)) << 16;
    }
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 6; ++i) {
        *state = *state * 6364136223846793005u + 1442695040888963407u;
        suffix[i] = kLetters[(*state >> 33) % (sizeof kLetters - 1)];
    }
    suffix[6] = '\0';
}

int OpenScratchFile() {
    const char* path = std::getenv("TMPDIR");
    if (path == nullptr || *path == '\0') path = "/tmp";
    const int directory = OpenDirectory(AT_FDCWD, path);
    if (directory < 0) return -1;
    int fd = kernel::OpenAnonymous(directory, 0600);
    std::uint64_t suffixes = 0;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        // A name that exists only until it is removed, before any byte is
        // written; a copy that cannot lose its name is no scratch file.
        char name[kNameCapacity];
        char suffix[7];
        RandomSuffix(&suffixes, suffix);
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
    return fd;
}

}  // namespace posix

using namespace posix;

// The arguments are the bytes given, UTF-8 where the caller's are.
char** Arguments(int, char** argv) { return argv; }

void PrepareProcess() {
    // A closed standard descriptor is opened on a placeholder that fails on
    // use: a directory in place of standard input (it reads as no file at
    // all), a sink that refuses every write in place of standard output and
    // error, so that no file the tool opens can become one of them. One call
    // tells which are closed.
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    if (poll(standard, 3, 0) > 0) {
        for (int fd = 0; fd <= 2; ++fd) {
            if ((standard[fd].revents & POLLNVAL) == 0) continue;
            // Each opens on the lowest free descriptor: fd itself, as it is
            // closed. A directory open for reading takes no byte either.
            int placeholder = fd == 0 ? -1 : kernel::OpenRefusingSink();
            if (placeholder < 0) placeholder = open("/", O_RDONLY | O_DIRECTORY);
            if (placeholder >= 0 && placeholder != fd) close(placeholder);
        }
    }
    IgnoreWriteSignals();
    // A buffer of the tool's own: the C library would ask the system about
    // the descriptor before choosing one.
    static char reportBuffer[BUFSIZ];
    std::setvbuf(stdout, reportBuffer, _IOLBF, sizeof reportBuffer);
}

void Report(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

InputResult OpenInput(const char* path, Input* in) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return InputResult::CannotOpen;
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        close(fd);
        return InputResult::CannotOpen;
    }
    if (!StreamOnDescriptor(fd, "rb", &in->stream)) {
        return errno == ENOMEM ? InputResult::CannotBuffer : InputResult::CannotOpen;
    }
    // Read straight into the tool's one read buffer, with no copy between.
    std::setvbuf(in->stream, nullptr, _IONBF, 0);
    in->id = IdOf(st);
    in->stamp = StampOf(st);
    // A regular file of stated size 0 may still have content (many files
    // under /proc do): it is read to its end like a pipe.
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        in->kind = InputKind::Sized;
        in->size = static_cast<std::int64_t>(st.st_size);
    }
    return InputResult::Opened;
}

bool InputUnchanged(const Input& in) {
    if (!in.stamp.regular) return true;
    struct stat st {};
    if (fstat(fileno(in.stream), &st) != 0) return false;
    const FileStamp now = StampOf(st);
    return now.size == in.stamp.size && now.modified == in.stamp.modified && now.changed == in.stamp.changed;
}

std::FILE* OpenScratch() {
    const int fd = OpenScratchFile();
    std::FILE* stream = nullptr;
    return fd >= 0 && StreamOnDescriptor(fd, "w+b", &stream) ? stream : nullptr;
}

}  // namespace platform
