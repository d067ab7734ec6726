// POSIX side of finding and opening OutFile (output_place.hpp): the place a
// run keeps, OutFile followed through its links, and what is there opened to
// be compared, written through or written in place, or a new OutFile made.
//
// OutFile is worked on through a descriptor of its directory: the file is
// looked at, opened, named and renamed relative to it, so no path longer than
// the caller's own is ever built, and only the last component of OutFile
// ever gets a suffix. The new text is in temporary.cpp, putting it in place
// in replace.cpp and copy_in.cpp, the comparison's reads in compare.cpp.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fixed_format.hpp"
#include "output_place.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/place.hpp"
#include "posix/kernel.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

namespace {

Place gPlace;  // one a run

}  // namespace

Place* ResetPlace() {
    gPlace = Place{};
    return &gPlace;
}

const char* TargetName(const Place* place) { return place->target; }

std::FILE* OpenStream(const File& file) {
    const int fd = fcntl(Fd(file), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    std::FILE* stream = StreamOnDescriptor(fd, "wb");
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

// ---- finding OutFile ---------------------------------------------------------

namespace {

// Opens the directory of `path` (relative to `at`; `at` itself when the path
// has no directory part) and copies the last component into `name`. False
// when there is no last component ("", "dir/") or it is longer than a name
// can be.
bool OpenParentOf(int at, const char* path, File* directory, char (&name)[kNameCapacity]) {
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
        static char parent[PATH_MAX];  // off the stack: see files.hpp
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
    directory->Reset(fd);
    Format(name, "%s", base);
    return true;
}

bool AllDigits(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9') return false;
    }
    return true;
}

bool IsDirectory(int fd, const char* path) {
    struct stat st {};
    struct stat other {};
    return stat(path, &other) == 0 && fstat(fd, &st) == 0 && st.st_dev == other.st_dev && st.st_ino == other.st_ino;
}

// A link `name` in `directory` that stands for one of the process's open
// descriptors: /dev/fd/N, and /dev/stdout and the like that lead there.
bool NamesDescriptor(int directory, const char* name) {
    return AllDigits(name) && (IsDirectory(directory, "/dev/fd") || IsDirectory(directory, "/proc/self/fd"));
}

// Follows `path` through any chain of symbolic links, each read relative to
// its own directory, to the name the text is written to. A chain may end at a
// name that does not exist yet, or at a descriptor link, which is not
// followed further. False when a link cannot be read, or a name cannot be
// looked at for another reason than its absence.
bool FollowLinks(const char* path, Place* place) {
    if (!OpenParentOf(AT_FDCWD, path, &place->directory, place->target)) return false;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (fstatat(Fd(place->directory), place->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) {
            place->exists = true;
            place->st = st;
            return true;
        }
        if (NamesDescriptor(Fd(place->directory), place->target)) {
            place->descriptor = true;
            return true;
        }
        if (hops == 40) return false;  // as the kernel's own limit: a loop
        static char link[PATH_MAX];  // off the stack: see files.hpp
        const ssize_t length = readlinkat(Fd(place->directory), place->target, link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
        link[length] = '\0';
        File next;
        if (!OpenParentOf(Fd(place->directory), link, &next, place->target)) return false;
        place->directory = next.Take();
    }
}

}  // namespace

Looked Look(const char* path, Place* place) {
    Looked looked;
    if (!FollowLinks(path, place)) return looked;
    if (place->descriptor) {
        looked.kind = Kind::Through;
    } else if (!place->exists) {
        looked.kind = Kind::Missing;
    } else {
        looked.kind = S_ISREG(place->st.st_mode) ? Kind::Regular : Kind::Through;
        looked.id = IdOf(place->st);
        looked.writable = !kernel::Unwritable(place->st);
    }
    return looked;
}

// ---- opening what is there -----------------------------------------------------

namespace {

// Writes through `fd` as it is, never emptied or replaced, unless it is the
// input, a directory, or not the file `expected` that was looked at (a name
// swapped meanwhile).
Opening Through(int fd, const Input& input, const struct stat* expected) {
    Opening opening;
    if (fd < 0) return opening;
    opening.file.Reset(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (expected != nullptr && !SameFile(IdOf(st), IdOf(*expected)))) {
        opening.file.Close();
    } else if (SameFile(IdOf(st), input.id)) {
        opening.file.Close();
        opening.outcome = Outcome::IsInput;
    } else {
        opening.outcome = Outcome::Opened;
    }
    return opening;
}

}  // namespace

Opening OpenThrough(Place* place, const Input& input) {
    if (place->descriptor) {
        // /dev/stdout, /dev/fd/N and the like are the caller's own descriptor
        // N: written through a copy of it, at its offset and appending where
        // it appends.
        const long number = std::strtol(place->target, nullptr, 10);
        if (number > INT_MAX) return Opening{};
        return Through(fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 0), input, nullptr);
    }
    // Devices and FIFOs.
    return Through(openat(Fd(place->directory), place->target, O_WRONLY | O_NOFOLLOW | O_CLOEXEC), input, &place->st);
}

namespace {

// Without waiting, so that a FIFO put there meanwhile cannot hold the run; a
// lease another process holds (a file server's) is waited for, as any writer
// does.
int OpenTarget(const Place* place, int access) {
    const int flags = access | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(Fd(place->directory), place->target, flags | O_NONBLOCK);
    if (fd < 0 && errno == EWOULDBLOCK) fd = openat(Fd(place->directory), place->target, flags);
    return fd;
}

// `fd`, just opened at OutFile's name, as an Opening: refused when it is the
// input, Raced when it is not the file looked at (or `expected`).
Opening Opened(int fd, const Input* input, const FileId& expected) {
    Opening opening;
    if (fd < 0) {
        if (errno == ENOENT || errno == ELOOP) opening.outcome = Outcome::Raced;
        return opening;
    }
    opening.file.Reset(fd);
    struct stat now {};
    if (fstat(fd, &now) != 0) {
        opening.outcome = Outcome::CannotOpen;
    } else if (input != nullptr && SameFile(IdOf(now), input->id)) {
        opening.outcome = Outcome::IsInput;
    } else if (!SameFile(IdOf(now), expected)) {
        opening.outcome = Outcome::Raced;
    } else {
        opening.outcome = Outcome::Opened;
    }
    if (opening.outcome != Outcome::Opened) opening.file.Close();
    return opening;
}

}  // namespace

// Whether it may be written is asked of the system (the effective ids, as an
// open would check), so that it is opened for reading alone: an OutFile that
// holds the text is never opened for writing (no copy-up on overlayfs, no
// write event for watchers, no broken read lease). One that may be written
// but not read is opened for writing: it is not compared.
Opening OpenExisting(Place* place, const Input& input) {
    if (faccessat(Fd(place->directory), place->target, W_OK, AT_EACCESS) != 0) {
        Opening refused;
        if (errno == ENOENT || errno == ELOOP) refused.outcome = Outcome::Raced;
        return refused;
    }
    int fd = OpenTarget(place, O_RDONLY);
    const bool readable = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = OpenTarget(place, O_WRONLY);
    Opening opening = Opened(fd, &input, IdOf(place->st));
    opening.readable = readable && opening.outcome == Outcome::Opened;
    return opening;
}

Opening OpenToWrite(Place* place, const File& existing) {
    struct stat st {};
    if (fstat(Fd(existing), &st) != 0) return Opening{};
    int fd = OpenTarget(place, O_RDWR);
    if (fd < 0 && errno == EACCES) fd = OpenTarget(place, O_WRONLY);
    Opening opening = Opened(fd, nullptr, IdOf(st));
    if (opening.outcome == Outcome::Raced) opening.outcome = Outcome::CannotOpen;
    return opening;
}

Opening CreateNew(Place* place) {
    const int fd =
        openat(Fd(place->directory), place->target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    Opening opening;
    if (fd >= 0) {
        opening.file.Reset(fd);
        opening.outcome = Outcome::Opened;
    } else if (errno == EEXIST) {
        opening.outcome = Outcome::Raced;
    }
    return opening;
}

}  // namespace files
}  // namespace platform
