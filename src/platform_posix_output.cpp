// POSIX side of the platform interface, OutFile: found through its links,
// replaced by a new file renamed over it, or written into from a finished
// text where no rename can serve; see platform.hpp for what is promised.
//
// OutFile is worked on through a descriptor of its directory: the file is
// looked at, opened, named and renamed relative to it, so no path longer than
// the caller's own is ever built, and only the last component of OutFile
// ever gets a suffix.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fixed_format.hpp"
#include "platform.hpp"
#include "posix_files.hpp"
#include "posix_kernel.hpp"
#include "posix_signals.hpp"

namespace platform {

// How the text reaches OutFile.
enum class OutputMode {
    WriteThrough,  // OutFile itself, not a file to replace (a device, a FIFO, the caller's own
                   // descriptor): left as it is when the run fails
    InPlace,       // OutFile itself, a regular file, when no file for the text can be made
                   // anywhere: emptied when the run fails
    Rename,        // a new file beside OutFile, renamed over it or linked as it
    CopyIn,        // a file without a name, beside OutFile or in TMPDIR, copied into OutFile
                   // at the end: it cannot be replaced, or not without widening access
};

struct OutputState {
    OutputMode mode = OutputMode::Rename;
    int descriptor = -1;  // the text's
    int directory = -1;   // OutFile's directory, which the two names below are in
    int existing = -1;    // OutFile itself, opened for writing
    std::uint64_t suffixes = 0;  // the generator of the temporary's names
    // Names in `directory`, never paths: the state stays small, and making
    // it anew for each try writes little.
    char target[posix::kNameCapacity] = {};     // OutFile's name: the file the text goes to
    char temporary[posix::kNameCapacity] = {};  // the new text's name; empty while it has none
};

namespace {

using namespace posix;

// ---- finding OutFile ---------------------------------------------------------

// Opens the directory of `path` (relative to `at`; `at` itself when the path
// has no directory part) and copies the last component into `name`. False
// when there is no last component ("", "dir/") or it is longer than a name
// can be.
bool OpenParentOf(int at, const char* path, int* directory, char (&name)[kNameCapacity]) {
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
        // Off the stack, as every buffer of a path's size here: on it, each
        // call below would run on a fresh page. One run, one thread.
        static char parent[PATH_MAX];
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

// Where OutFile's text really goes, once every symbolic link is followed.
struct LinkEnd {
    bool exists = false;
    bool descriptor = false;  // the chain leads to a descriptor of the caller's (/dev/stdout)
    struct stat st {};
};

// Follows `path` through any chain of symbolic links, each read relative to
// its own directory, to the name the text is written to: state->directory
// and state->target. A chain may end at a name that does not exist yet, or
// at a descriptor link, which is not followed further. False when a link
// cannot be read, or a name cannot be looked at for another reason than its
// absence.
bool FollowLinks(const char* path, OutputState* state, LinkEnd* end) {
    if (!OpenParentOf(AT_FDCWD, path, &state->directory, state->target)) return false;
    for (int hops = 0;; ++hops) {
        struct stat st {};
        if (fstatat(state->directory, state->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
        if (!S_ISLNK(st.st_mode)) {
            end->exists = true;
            end->st = st;
            return true;
        }
        if (NamesDescriptor(state->directory, state->target)) {
            end->descriptor = true;
            return true;
        }
        if (hops == 40) return false;  // as the kernel's own limit: a loop
        static char link[PATH_MAX];  // off the stack, as in OpenParentOf
        const ssize_t length = readlinkat(state->directory, state->target, link, sizeof link);
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof link) return false;
        link[length] = '\0';
        int next = -1;
        if (!OpenParentOf(state->directory, link, &next, state->target)) return false;
        close(state->directory);
        state->directory = next;
    }
}

// ---- temporary names ---------------------------------------------------------

// How much of `name` fits in `limit` bytes without splitting a UTF-8
// character: file systems that keep names as characters refuse half of one.
int CutOnCharacter(const char* name, std::size_t limit) {
    std::size_t length = std::strlen(name);
    if (length <= limit) return static_cast<int>(length);
    length = limit;
    while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) --length;
    return static_cast<int>(length);
}

// A hidden name beside the target that tells whose it is, ".out.h.Xy12Ab",
// shortened to fit any file system's name limit, into state->temporary.
void TemporaryNameFor(OutputState* state) {
    char suffix[7];
    RandomSuffix(&state->suffixes, suffix);
    Format(state->temporary, ".%.*s.%s", CutOnCharacter(state->target, 200), state->target, suffix);
}

// ---- opening the output ------------------------------------------------------

OpenResult StartWriting(int fd, OutputMode mode, Output* out) {
    std::FILE* stream = nullptr;
    if (!StreamOnDescriptor(fd, "wb", &stream)) return OpenResult::CannotOpen;
    // The writer hands over its text in blocks of 64 KiB from a buffer of its
    // own; a stream buffer in between would only copy every byte once more.
    std::setvbuf(stream, nullptr, _IONBF, 0);
    out->stream = stream;
    out->state->descriptor = fd;
    out->state->mode = mode;
    return OpenResult::Opened;
}

// Writes into `fd`, which is OutFile itself, a regular file: emptied first.
OpenResult WriteInPlace(int fd, Output* out) {
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return OpenResult::CannotOpen;
    }
    return StartWriting(fd, OutputMode::InPlace, out);
}

// Writes through `fd` as it is, never emptied or replaced, unless it is the
// input, a directory, or not the file `expected` that was looked at (a name
// swapped meanwhile).
OpenResult StartWritingThrough(int fd, const FileId& input, const struct stat* expected, Output* out) {
    if (fd < 0) return OpenResult::CannotOpen;
    struct stat st {};
    OpenResult refused = OpenResult::Opened;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || (expected != nullptr && !SameFile(IdOf(st), IdOf(*expected)))) {
        refused = OpenResult::CannotOpen;
    } else if (SameFile(IdOf(st), input)) {
        refused = OpenResult::IsInput;
    }
    if (refused != OpenResult::Opened) {
        close(fd);
        return refused;
    }
    return StartWriting(fd, OutputMode::WriteThrough, out);
}

// Devices and FIFOs.
OpenResult WriteThrough(const FileId& input, const struct stat& expected, Output* out) {
    const int fd = openat(out->state->directory, out->state->target, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    return StartWritingThrough(fd, input, &expected, out);
}

// /dev/stdout, /dev/fd/N and the like are the caller's own descriptor N:
// written through a copy of it, at its offset and appending where it
// appends.
OpenResult WriteThroughDescriptor(const FileId& input, Output* out) {
    const long number = std::strtol(out->state->target, nullptr, 10);
    if (number > INT_MAX) return OpenResult::CannotOpen;
    return StartWritingThrough(fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 0), input, nullptr, out);
}

// Gives the replacement `fd` the access of the file it replaces: owner and
// group where the process may set them (root, or a member of the group), as
// an editor that rewrites a file does; the access list, or none when the old
// file has none (not one inherited from the directory); and the mode bits.
// What the replacement has already is not set again. False when that cannot
// be done without widening access: OutFile is then written into instead of
// replaced. A file system without modes (vfat) keeps its own.
bool TakeAccessOf(int old, const struct stat& st, int fd) {
    // An access list sets the mode's group bits (its mask) along with it, so
    // the mode is looked at once the list is in place.
    struct stat now {};
    if (!kernel::CarryAccessList(old, fd) || fstat(fd, &now) != 0) return false;
    const bool owned = now.st_uid == st.st_uid && now.st_gid == st.st_gid;
    // Not ours to give: the replacement would belong to another owner or
    // group than the old file, whose members could then read it.
    if (!owned && fchown(fd, st.st_uid, st.st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
        return false;
    }
    // A change of owner may have cleared the set-id bits.
    if (owned && (now.st_mode & 07777) == (st.st_mode & 07777)) return true;
    return fchmod(fd, st.st_mode & 07777) == 0 || errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP;
}

// Removes the new text's name, when it has one; its descriptors still read
// it.
bool RemoveTemporary(OutputState* state) {
    if (state->temporary[0] == '\0') return true;
    SignalsBlocked blocked;
    const bool removed = unlinkat(state->directory, state->temporary, 0) == 0;
    DisarmTemporary();
    state->temporary[0] = '\0';
    return removed;
}

// A file for the new text in OutFile's directory, readable back for a copy:
// anonymous where the system allows it, so that not even SIGKILL leaves it
// behind; otherwise a hidden name, created exclusively and removed by every
// ending the process sees. A new OutFile's file is made with 0666, so that
// the umask and the directory's default access list apply as to any new
// file. A replacement takes the old file's access (`old`, its mode) later:
// an anonymous one, which no other process can open by a name, starts with
// the old mode, so that it mostly has it already; a named one starts at 0600.
// -1 with errno set when the directory takes no new file, or none that could
// be removed again.
int CreateText(const mode_t* old, bool appendOnly, OutputState* state) {
    const bool replacing = old != nullptr;
    const mode_t mode = replacing ? 0600 : 0666;
    const int anonymous = kernel::OpenAnonymous(state->directory, replacing ? (*old & 0777) : mode);
    if (anonymous >= 0 || errno != EOPNOTSUPP) return anonymous;
    if (appendOnly) {
        errno = EPERM;
        return -1;
    }
    for (int tries = 0; tries < 100; ++tries) {
        TemporaryNameFor(state);
        SignalsBlocked blocked;
        const int fd = openat(state->directory, state->temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0) {
            ArmTemporary(state->directory, state->temporary);
            return fd;
        }
        state->temporary[0] = '\0';
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

// Opens the existing OutFile for writing: to learn that it may be written,
// and to write into it where it is not replaced. Without waiting, so that a
// FIFO put there meanwhile cannot hold the run; a lease another process
// holds (a file server's) is waited for, as any writer does.
int OpenExisting(const OutputState* state) {
    const int flags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat(state->directory, state->target, flags | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK) return fd;
    return openat(state->directory, state->target, flags);
}

// OpenOutput's work; Raced when OutFile changed between looking and opening
// (a rival run renamed its text over it), which is tried again.
enum class Prepared { Opened, CannotOpen, IsInput, Raced };

Prepared AsPrepared(OpenResult result) {
    if (result == OpenResult::Opened) return Prepared::Opened;
    return result == OpenResult::IsInput ? Prepared::IsInput : Prepared::CannotOpen;
}

Prepared PrepareOutput(const char* path, const FileId& input, Output* out) {
    OutputState* state = out->state;
    LinkEnd end;
    if (!FollowLinks(path, state, &end)) return Prepared::CannotOpen;
    if (end.descriptor) return AsPrepared(WriteThroughDescriptor(input, out));
    const bool exists = end.exists;
    // Checked before opening: opening a FIFO that is the input for writing
    // would wait for a reader forever.
    if (exists && SameFile(IdOf(end.st), input)) return Prepared::IsInput;
    if (exists && !S_ISREG(end.st.st_mode)) return AsPrepared(WriteThrough(input, end.st, out));
    if (exists && kernel::Unwritable(end.st)) return Prepared::CannotOpen;

    if (exists) {
        state->existing = OpenExisting(state);
        if (state->existing < 0) return errno == ENOENT || errno == ELOOP ? Prepared::Raced : Prepared::CannotOpen;
        struct stat now {};
        if (fstat(state->existing, &now) != 0) return Prepared::CannotOpen;
        if (SameFile(IdOf(now), input)) return Prepared::IsInput;
        if (!SameFile(IdOf(now), IdOf(end.st))) return Prepared::Raced;
    }

    // An append-only directory takes new names but removes none: the new text
    // must never get a name there unless that name is OutFile. One whose
    // flags cannot be learned is taken as one.
    const kernel::DirectoryFlags flags = kernel::FlagsOf(state->directory);
    if (flags == kernel::DirectoryFlags::Immutable) return Prepared::CannotOpen;
    const bool appendOnly =
        flags == kernel::DirectoryFlags::AppendOnly || flags == kernel::DirectoryFlags::Unknown;
    int fd = CreateText(exists ? &end.st.st_mode : nullptr, appendOnly, state);
    // A directory that takes no new file (no right to, a read-only mount) may
    // still hold a writable OutFile.
    const bool refused = fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS);
    if (fd < 0 && !refused) return Prepared::CannotOpen;

    if (!exists) {
        // A new OutFile in an append-only directory is the anonymous file's
        // one name, or made by itself and written in place.
        if (fd >= 0) return AsPrepared(StartWriting(fd, appendOnly ? OutputMode::CopyIn : OutputMode::Rename, out));
        if (!appendOnly) return Prepared::CannotOpen;
        const int created =
            openat(state->directory, state->target, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (created < 0) return errno == EEXIST ? Prepared::Raced : Prepared::CannotOpen;
        return AsPrepared(WriteInPlace(created, out));
    }
    if (fd >= 0 && !appendOnly && TakeAccessOf(state->existing, end.st, fd)) {
        return AsPrepared(StartWriting(fd, OutputMode::Rename, out));
    }
    // OutFile is written into, from a finished text that never needs a name:
    // the one made here loses it now, or one is made in TMPDIR.
    if (fd >= 0 && !RemoveTemporary(state)) {
        close(fd);
        return Prepared::CannotOpen;
    }
    if (fd < 0) fd = OpenScratchFile();
    if (fd >= 0) return AsPrepared(StartWriting(fd, OutputMode::CopyIn, out));
    // No room for the text anywhere but OutFile itself.
    const int existing = state->existing;
    state->existing = -1;
    return AsPrepared(WriteInPlace(existing, out));
}

// ---- putting the text in place -----------------------------------------------

// The kernel refuses to rename over OutFile although OutFile may be written:
// a mount point (a bind-mounted file), a sticky directory and another user's
// file, an append-only directory.
bool RenameRefused(int error) { return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV; }

// Waits until no rival run is copying into OutFile: copies go one after
// another, each complete. A file system without locks copies at once.
bool LockForCopy(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    while (fcntl(fd, F_SETLKW, &whole) != 0) {
        if (errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
        if (errno != EINTR) return false;
    }
    return true;
}

// Writes the finished new text `text` into OutFile itself: the space it
// needs reserved first, so that a full disk fails before the old text is
// touched; then written over the old text and the rest cut off. Emptied
// when a write fails after all. Once the copy is complete nothing undoes it:
// the run has succeeded. Call with signals blocked.
bool CopyInto(int text, OutputState* state) {
    static char buffer[1 << 16];
    struct stat st {};
    if (fstat(text, &st) != 0 || !LockForCopy(state->existing) ||
        !kernel::ReserveSpace(state->existing, st.st_size)) {
        return false;
    }
    off_t at = 0;
    bool copied = true;
    while (copied && at < st.st_size) {
        const ssize_t got = pread(text, buffer, sizeof buffer, at);
        if (got < 0 && errno == EINTR) continue;
        copied = got > 0;
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put =
                pwrite(state->existing, buffer + done, static_cast<std::size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            copied = put > 0;
            if (copied) done += put;
        }
        if (copied) at += got;
    }
    copied = copied && ftruncate(state->existing, st.st_size) == 0;
    if (!copied && ftruncate(state->existing, 0) != 0) errno = 0;  // best effort: the run fails either way
    CloseIfOpen(&state->existing);  // the text is in OutFile: its lock goes, nothing else can fail
    return copied;
}

// Closes the new text's stream; false when that fails (a late write error).
bool CloseStream(Output* out) {
    const bool closed = std::fclose(out->stream) == 0;
    out->stream = nullptr;
    out->state->descriptor = -1;
    return closed;
}

// Where there was no OutFile when the run looked, one may have come since: a
// rival run's text is replaced as any regular file, and the replacement
// takes its access; anything else is left alone.
bool MayReplaceNewcomer(int text, const OutputState* state) {
    struct stat st {};
    if (fstatat(state->directory, state->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    const int now = openat(state->directory, state->target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (now < 0) return false;
    struct stat opened {};
    const bool taken = fstat(now, &opened) == 0 && SameFile(IdOf(opened), IdOf(st)) && TakeAccessOf(now, st, text);
    close(now);
    return taken;
}

// OutFile's name still holds a regular file, OutFile or a rival run's text:
// a symbolic link put there meanwhile is left alone, and the run fails.
bool StillARegularFile(const OutputState* state) {
    struct stat named {};
    return fstatat(state->directory, state->target, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode);
}

// Gives the anonymous new text a hidden name beside its target, for the
// rename. It lives only while signals are held back, so no handler needs to
// know it.
bool NameForRename(int text, OutputState* state) {
    for (int tries = 0; tries < 100; ++tries) {
        TemporaryNameFor(state);
        if (kernel::NameAnonymous(text, state->directory, state->temporary)) return true;
        if (errno != EEXIST) break;
    }
    state->temporary[0] = '\0';
    return false;
}

// Puts the closed new text `text` in OutFile's place. Call with signals
// blocked.
bool PutInPlace(int text, OutputState* state) {
    const bool anonymous = state->temporary[0] == '\0';
    if (state->mode == OutputMode::CopyIn) {
        if (state->existing < 0) return kernel::NameAnonymous(text, state->directory, state->target);
        return CopyInto(text, state);
    }
    if (anonymous) {
        // A new OutFile is the anonymous file's first and only name.
        if (state->existing < 0 && kernel::NameAnonymous(text, state->directory, state->target)) return true;
        if (state->existing < 0 && errno != EEXIST) return false;
    }
    if (state->existing < 0 && !MayReplaceNewcomer(text, state)) return false;
    if (state->existing >= 0 && !StillARegularFile(state)) return false;
    if (anonymous && !NameForRename(text, state)) return false;
    if (renameat(state->directory, state->temporary, state->directory, state->target) == 0) {
        DisarmTemporary();
        state->temporary[0] = '\0';
        return true;
    }
    if (state->existing < 0 || !RenameRefused(errno)) return false;
    // Copied in instead: the text needs its name no more.
    return RemoveTemporary(state) && CopyInto(text, state);
}

}  // namespace

OpenResult OpenOutput(const char* path, const FileId& input, Output* out) {
    static OutputState state;  // one output a run
    out->state = &state;
    // A rival run that renames its text over OutFile between the look and
    // the open is waited out: its text is replaced as any other.
    for (int tries = 0;; ++tries) {
        state = OutputState{};
        const Prepared prepared = PrepareOutput(path, input, out);
        if (prepared == Prepared::Opened) return OpenResult::Opened;
        // Whatever was made on the way is gone again.
        DiscardOutput(out);
        if (prepared == Prepared::IsInput) return OpenResult::IsInput;
        if (prepared == Prepared::CannotOpen || tries == 8) return OpenResult::CannotOpen;
    }
}

bool CommitOutput(Output* out) {
    OutputState* state = out->state;
    if (std::fflush(out->stream) != 0 || std::ferror(out->stream)) return false;
    if (state->mode == OutputMode::WriteThrough || state->mode == OutputMode::InPlace) return CloseStream(out);

    // From here to the end no signal but SIGKILL lands: one that comes waits
    // until OutFile is complete and no temporary name is left.
    SignalsBlocked blocked;
    // The text is named or read back through a descriptor of its own, so that
    // the stream is closed, and its last error known, before OutFile changes.
    const int text = fcntl(state->descriptor, F_DUPFD_CLOEXEC, 0);
    if (text < 0) return false;
    const bool done = CloseStream(out) && PutInPlace(text, state);
    close(text);
    if (done) DiscardOutput(out);  // closes what is still open; nothing is left to remove
    return done;
}

void DiscardOutput(Output* out) {
    OutputState* state = out->state;
    if (state == nullptr) return;
    if (out->stream != nullptr) {
        // Best effort: the run fails either way.
        if (state->mode == OutputMode::InPlace && ftruncate(state->descriptor, 0) != 0) errno = 0;
        CloseStream(out);
    } else {
        CloseIfOpen(&state->descriptor);
    }
    RemoveTemporary(state);
    CloseIfOpen(&state->existing);
    CloseIfOpen(&state->directory);
}

}  // namespace platform
