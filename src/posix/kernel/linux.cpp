// Linux's part of the POSIX side: anonymous files (O_TMPFILE) named from
// their descriptor or through /proc, directories opened as places (O_PATH),
// append-only directories (statx, FS_IOC_GETFLAGS), POSIX ACLs as extended
// attributes, and the other extended attributes, the full device, the
// real-time signals.
#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fixed_format.hpp"
#include "posix/kernel.hpp"

namespace platform {
namespace posix {
namespace kernel {
namespace {

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

bool ProcLinkOf(int fd, char (&link)[32]) { return Format(link, "/proc/self/fd/%d", fd); }

const char kAccessAcl[] = "system.posix_acl_access";

}  // namespace

std::int64_t ModifiedTime(const struct stat& st) { return Nanoseconds(st.st_mtim); }
std::int64_t ChangedTime(const struct stat& st) { return Nanoseconds(st.st_ctim); }

// Every write fails with ENOSPC.
int OpenRefusingSink() { return open("/dev/full", O_WRONLY); }

void ForEachOwnEndingSignal(void (*each)(int sig)) {
    each(SIGPOLL);
    each(SIGPWR);
#ifdef SIGSTKFLT
    each(SIGSTKFLT);
#endif
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

int OpenDirectoryAsPlace(int at, const char* path) { return openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC); }

DirectoryFlags FlagsOf(int directory) {
    // statx answers for any descriptor, a directory opened only as a place
    // too, where the file system reports the attribute.
    struct statx stx {};
    if (statx(directory, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, 0, &stx) == 0 &&
        (stx.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
        return (stx.stx_attributes & STATX_ATTR_APPEND) != 0 ? DirectoryFlags::AppendOnly : DirectoryFlags::None;
    }
    int flags = 0;
    if (ioctl(directory, FS_IOC_GETFLAGS, &flags) == 0) {
        return (flags & FS_APPEND_FL) != 0 ? DirectoryFlags::AppendOnly : DirectoryFlags::None;
    }
    // A file system without the flags cannot make a directory append-only.
    if (errno == ENOTTY || errno == EINVAL || Unsupported(errno)) return DirectoryFlags::None;
    return DirectoryFlags::Unknown;
}

// The kernel refuses to open a file marked immutable or append-only for
// writing: OutFile's own open says so.
bool Unwritable(const struct stat&) { return false; }

const bool kAnonymousFiles = true;

int OpenAnonymous(int directory, mode_t mode) {
    const int fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) {
        // A kernel or file system without anonymous files says so in one of
        // these ways; any other error is the directory's own.
        if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
        return -1;
    }
    // Giving it a name later takes a link made from the descriptor itself,
    // which newer kernels grant the file's own opener and older ones only a
    // holder of CAP_DAC_READ_SEARCH, or else /proc. A link named "." tells
    // which without making one: EEXIST once the descriptor is taken, ENOENT
    // when it is refused.
    if (linkat(fd, "", directory, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST) return fd;
    char self[32];
    if (ProcLinkOf(fd, self) && access(self, F_OK) == 0) return fd;
    close(fd);
    errno = EOPNOTSUPP;
    return -1;
}

bool NameAnonymous(int fd, int directory, const char* name) {
    if (linkat(fd, "", directory, name, AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    char self[32];
    return ProcLinkOf(fd, self) && linkat(AT_FDCWD, self, directory, name, AT_SYMLINK_FOLLOW) == 0;
}

bool ReserveSpace(int fd, off_t size) {
    if (size == 0 || fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
    return errno == EINVAL || Unsupported(errno);  // a file system that cannot reserve
}

ssize_t CopyRange(int from, off_t at, int to, std::size_t length) {
    loff_t offset = at;
    return copy_file_range(from, &offset, to, nullptr, length, 0);
}

bool CarryAccessList(int old, int fd) {
    // Off the stack, which every call below would otherwise use a page
    // deeper; written only when OutFile has a list.
    static char acl[4096];
    const ssize_t length = fgetxattr(old, kAccessAcl, acl, sizeof acl);
    if (length >= 0) return fsetxattr(fd, kAccessAcl, acl, static_cast<std::size_t>(length), 0) == 0;
    if (errno != ENODATA && !Unsupported(errno)) return false;
    // A list the new file inherited from its directory goes; a file without
    // one is left as it is.
    if (fgetxattr(fd, kAccessAcl, nullptr, 0) < 0 && (errno == ENODATA || Unsupported(errno))) return true;
    return fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || Unsupported(errno);
}

bool CarryAttributes(int old, int fd) {
    // The kernel's own limits for a list of names and for one value; off
    // the stack, as above.
    static char names[65536];
    static char value[65536];
    const ssize_t listed = flistxattr(old, names, sizeof names);
    if (listed < 0) return Unsupported(errno);
    for (ssize_t at = 0; at < listed;) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (std::strncmp(name, "system.", 7) == 0) continue;  // the access list, given above
        const ssize_t length = fgetxattr(old, name, value, sizeof value);
        if (length < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        if (fsetxattr(fd, name, value, static_cast<std::size_t>(length), 0) == 0) continue;
        const bool systems = std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
        if (!(systems && (errno == EPERM || errno == EACCES || Unsupported(errno)))) return false;
    }
    return true;
}

}  // namespace kernel
}  // namespace posix
}  // namespace platform
