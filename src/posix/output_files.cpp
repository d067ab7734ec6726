// POSIX side of OutFile's file operations (output_files.hpp): OutFile found
// through its links, a new text beside it renamed over it or linked as it,
// or a finished text copied into it.
//
// OutFile is worked on through a descriptor of its directory: the file is
// looked at, opened, named and renamed relative to it, so no path longer than
// the caller's own is ever built, and only the last component of OutFile
// ever gets a suffix.
//
//   Place, ResetPlace            what a run keeps of OutFile's whereabouts
//   Look                         following OutFile's links
//   OpenThrough, OpenExisting,   opening what is there
//   CreateNew
//   NamesIn, MakeUnnamed,        the new text and its access
//   MakeNamed, GiveAccess, ...
// Putting the text in place, or taking it away, is in output_commit.cpp.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fixed_format.hpp"
#include "output_files.hpp"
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

Refusal RefusalOf(int error) {
    if (error == EOPNOTSUPP) return Refusal::NotSupported;
    if (error == EEXIST) return Refusal::Exists;
    // A directory that takes no new file: no right to, a read-only mount.
    if (error == EACCES || error == EPERM || error == EROFS) return Refusal::NotAllowed;
    return Refusal::Failed;
}

Made MadeOf(int fd) {
    if (fd >= 0) return Made{File(fd), Refusal::None};
    return Made{File(), RefusalOf(errno)};
}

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
        opening.stamp = StampOf(now);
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

// ---- the new text ------------------------------------------------------------

Names NamesIn(Place* place) {
    // An append-only directory takes new names but removes none; one whose
    // flags cannot be learned is taken as one.
    switch (kernel::FlagsOf(Fd(place->directory))) {
    case kernel::DirectoryFlags::None:
        return Names::Any;
    case kernel::DirectoryFlags::Immutable:
        return Names::None;
    case kernel::DirectoryFlags::AppendOnly:
    case kernel::DirectoryFlags::Unknown:
        break;
    }
    return Names::AppendOnly;
}

// A new OutFile's text is made with 0666, so that the umask and the
// directory's default access list apply as to any new file. A replacement
// takes the old file's access later (GiveAccess): an anonymous one, which no
// other process can open by a name, starts with the old mode, so that it
// mostly has it already; a named one starts at 0600.
Made MakeUnnamed(Place* place, bool replacing) {
    const mode_t mode = replacing ? (place->st.st_mode & 0777) : 0666;
    return MadeOf(kernel::OpenAnonymous(Fd(place->directory), mode));
}

Made MakeNamed(Place* place, const char* name, bool replacing) {
    if (!Format(place->temporary, "%s", name)) return Made{};
    SignalsBlocked blocked;
    const int fd = openat(Fd(place->directory), place->temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          replacing ? 0600 : 0666);
    if (fd >= 0) {
        ArmTemporary(Fd(place->directory), place->temporary);
    } else {
        place->temporary[0] = '\0';
    }
    return MadeOf(fd);
}

// Gives the replacement `fd` the access of the file it replaces: owner and
// group where the process may set them (root, or a member of the group), as
// an editor that rewrites a file does; the access list, or none when the old
// file has none (not one inherited from the directory); its other extended
// attributes; and the mode bits.
// What the replacement has already is not set again. A file system without
// modes (vfat) keeps its own.
bool TakeAccessOf(int old, const struct stat& st, int fd) {
    // An access list sets the mode's group bits (its mask) along with it, so
    // the mode is looked at once the list is in place.
    struct stat now {};
    if (!kernel::CarryAccessList(old, fd) || !kernel::CarryAttributes(old, fd) || fstat(fd, &now) != 0) return false;
    const bool owned = now.st_uid == st.st_uid && now.st_gid == st.st_gid;
    // Not ours to give: the replacement would belong to another owner or
    // group than the old file, whose members could then read it, or to the
    // runner, who could then change its mode. Only the group is given alone,
    // and only where the owner is the old file's already.
    if (!owned && fchown(fd, st.st_uid, st.st_gid) != 0 &&
        (now.st_uid != st.st_uid || fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)) {
        return false;
    }
    // A change of owner may have cleared the set-id bits.
    if (owned && (now.st_mode & 07777) == (st.st_mode & 07777)) return true;
    return fchmod(fd, st.st_mode & 07777) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

// Removes the new text's name, when it has one; its descriptors still read
// it.
bool RemoveTemporary(Place* place) {
    if (place->temporary[0] == '\0') return true;
    SignalsBlocked blocked;
    const bool removed = unlinkat(Fd(place->directory), place->temporary, 0) == 0;
    DisarmTemporary();
    place->temporary[0] = '\0';
    return removed;
}

bool GiveAccess(Place* place, const File& existing, const File& text) {
    return TakeAccessOf(Fd(existing), place->st, Fd(text));
}

// A file without a name stays readable through its descriptor.
Unnamed Unname(Place* place, File*) { return RemoveTemporary(place) ? Unnamed::Kept : Unnamed::Failed; }

File MakeScratch() { return File(OpenScratchFile()); }

bool Truncate(const File& file) { return ftruncate(Fd(file), 0) == 0; }

}  // namespace files
}  // namespace platform
