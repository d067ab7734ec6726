// POSIX side of putting the complete text in OutFile's place
// (output_place.hpp): the replacement given OutFile's access, then renamed
// over it (an anonymous text first given a hidden name), or linked as a new
// OutFile; every signal but SIGKILL held back meanwhile.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "output_place.hpp"
#include "platform.hpp"
#include "posix/files.hpp"
#include "posix/kernel.hpp"
#include "posix/place.hpp"
#include "posix/signals.hpp"

namespace platform {
namespace files {

using namespace posix;

namespace {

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

// From OutFile as it is now, not as it was looked at: a change of its mode
// or owner since is kept.
bool GiveAccess(Place*, const File& existing, const File& text) {
    struct stat st {};
    return fstat(Fd(existing), &st) == 0 && TakeAccessOf(Fd(existing), st, Fd(text));
}

}  // namespace files
}  // namespace platform
