// POSIX side of OutFile's file operations (output_files.hpp), the end of a
// run: the complete text renamed over OutFile or linked as it, copied into
// it, or taken away.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output_files.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

// ---- putting the text in place -----------------------------------------------

namespace {

// The kernel refuses to rename over OutFile although OutFile may be written:
// a mount point (a bind-mounted file), a sticky directory and another user's
// file, an append-only directory.
bool RenameRefused(int error) { return error == EBUSY || error == EPERM || error == EACCES || error == EXDEV; }

// Where there was no OutFile when the run looked, one may have come since: a
// rival run's text is replaced as any regular file, and the replacement
// takes its access; anything else is left alone.
bool MayReplaceNewcomer(int text, const Place* place) {
    struct stat st {};
    if (fstatat(Fd(place->directory), place->target, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISREG(st.st_mode)) return false;
    const int now = openat(Fd(place->directory), place->target, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (now < 0) return false;
    struct stat opened {};
    const bool taken = fstat(now, &opened) == 0 && SameFile(IdOf(opened), IdOf(st)) && TakeAccessOf(now, st, text);
    close(now);
    return taken;
}

// OutFile's name still holds a regular file, OutFile or a rival run's text:
// a symbolic link put there meanwhile is left alone, and the run fails.
bool StillARegularFile(const Place* place) {
    struct stat named {};
    return fstatat(Fd(place->directory), place->target, &named, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(named.st_mode);
}

// Gives the anonymous new text a hidden name beside its target, for the
// rename. It lives only while signals are held back, so no handler needs to
// know it.
bool NameForRename(int text, Place* place, std::uint64_t* suffixes) {
    for (int tries = 0; tries < 100; ++tries) {
        if (!TemporaryName(place->target, suffixes, place->temporary, sizeof place->temporary)) break;
        if (kernel::NameAnonymous(text, Fd(place->directory), place->temporary)) return true;
        if (errno != EEXIST) break;
    }
    place->temporary[0] = '\0';
    return false;
}

Put Replaced(Place* place, int text, bool replacing, std::uint64_t* suffixes) {
    const bool anonymous = place->temporary[0] == '\0';
    if (anonymous && !replacing) {
        // A new OutFile is the anonymous file's first and only name.
        if (kernel::NameAnonymous(text, Fd(place->directory), place->target)) return Put::Done;
        if (errno != EEXIST) return Put::Failed;
    }
    if (!replacing && !MayReplaceNewcomer(text, place)) return Put::Failed;
    if (replacing && !StillARegularFile(place)) return Put::Failed;
    if (anonymous && !NameForRename(text, place, suffixes)) return Put::Failed;
    if (renameat(Fd(place->directory), place->temporary, Fd(place->directory), place->target) == 0) {
        DisarmTemporary();
        place->temporary[0] = '\0';
        return Put::Done;
    }
    const int error = errno;
    // A name given only for the rename goes again before signals may land:
    // no handler knows it. The text stays, without a name, to be copied in.
    if (anonymous && unlinkat(Fd(place->directory), place->temporary, 0) == 0) place->temporary[0] = '\0';
    return replacing && RenameRefused(error) ? Put::Refused : Put::Failed;
}

// The whole text over OutFile's old one, with positioned reads and writes;
// emptied when that fails part-way.
bool Copied(const File& text, const File& existing) {
    static char buffer[1 << 16];  // off the stack: see files.hpp
    struct stat st {};
    if (fstat(Fd(text), &st) != 0 || !kernel::ReserveSpace(Fd(existing), st.st_size)) return false;
    off_t at = 0;
    bool copied = true;
    while (copied && at < st.st_size) {
        const ssize_t got = Retrying([&] { return pread(Fd(text), buffer, sizeof buffer, at); });
        copied = got > 0;
        for (ssize_t done = 0; copied && done < got;) {
            const ssize_t put = Retrying([&] {
                return pwrite(Fd(existing), buffer + done, static_cast<std::size_t>(got - done), at + done);
            });
            copied = put > 0;
            if (copied) done += put;
        }
        if (copied) at += got;
    }
    copied = copied && ftruncate(Fd(existing), st.st_size) == 0;
    if (!copied && ftruncate(Fd(existing), 0) != 0) errno = 0;  // best effort: the run fails either way
    return copied;
}

}  // namespace

// No signal but SIGKILL lands while OutFile changes: one that comes waits
// until OutFile is complete and no temporary name is left.
Put Replace(Place* place, const File& text, File* existing, std::uint64_t* suffixes) {
    SignalsBlocked blocked;
    return Replaced(place, Fd(text), existing->open(), suffixes);
}

bool Link(Place* place, const File& text) {
    return kernel::NameAnonymous(Fd(text), Fd(place->directory), place->target);
}

// Once the copy is complete nothing undoes it: the run has succeeded.
bool CopyInto(const File& text, File* existing) {
    SignalsBlocked blocked;
    const bool copied = TakeTurn(*existing, Turn::Writing) && Copied(text, *existing);
    existing->Close();  // the text is in OutFile: its lock goes, nothing else can fail
    return copied;
}

void Drop(Place* place, File* text) {
    RemoveTemporary(place);
    text->Close();
}

}  // namespace files
}  // namespace platform
