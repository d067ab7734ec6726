// macOS's part of the POSIX side: its names for the file times, the file
// flags of chflags(2) (append-only, immutable), extended ACLs and extended
// attributes, SIGEMT. It has no anonymous files: every new text gets a
// hidden name beside OutFile.
#include <fcntl.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<sys/xattr.h>)
#include <sys/xattr.h>
#else
// The SDK's <sys/xattr.h>, which some cross toolchains' headers lack: the
// system's calls, as libSystem exports them.
extern "C" {
ssize_t flistxattr(int fd, char* names, size_t size, int options);
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, u_int32_t position, int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, u_int32_t position, int options);
}
#endif

#include <cerrno>
#include <cstring>

#include "posix/kernel.hpp"

namespace platform {
namespace posix {
namespace kernel {
namespace {

constexpr unsigned long kImmutable = UF_IMMUTABLE | SF_IMMUTABLE;
constexpr unsigned long kAppendOnly = UF_APPEND | SF_APPEND;

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS; }

}  // namespace

std::int64_t ModifiedTime(const struct stat& st) { return Nanoseconds(st.st_mtimespec); }
std::int64_t ChangedTime(const struct stat& st) { return Nanoseconds(st.st_ctimespec); }

// Open for reading only: every write fails with EBADF.
int OpenRefusingSink() { return open("/dev/null", O_RDONLY); }

void ForEachOwnEndingSignal(void (*each)(int sig)) { each(SIGEMT); }

DirectoryFlags FlagsOf(int directory) {
    struct stat st {};
    if (fstat(directory, &st) != 0) return DirectoryFlags::Unknown;
    if ((st.st_flags & kImmutable) != 0) return DirectoryFlags::Immutable;
    if ((st.st_flags & kAppendOnly) != 0) return DirectoryFlags::AppendOnly;
    return DirectoryFlags::None;
}

bool Unwritable(const struct stat& st) { return (st.st_flags & (kImmutable | kAppendOnly)) != 0; }

// F_PREALLOCATE reserves only past the end: nothing is promised.
bool ReserveSpace(int, off_t) { return true; }

ssize_t CopyRange(int, off_t, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

bool CarryAccessList(int old, int fd) {
    acl_t acl = acl_get_fd_np(old, ACL_TYPE_EXTENDED);
    if (acl == nullptr) {
        // No list on the old file (or none on this volume): none on the new
        // one either, whatever it inherited from its directory.
        if (errno != ENOENT && !Unsupported(errno)) return false;
        acl = acl_init(0);
        if (acl == nullptr) return false;
        const bool cleared = acl_set_fd_np(fd, acl, ACL_TYPE_EXTENDED) == 0 || Unsupported(errno);
        acl_free(acl);
        return cleared;
    }
    const bool carried = acl_set_fd_np(fd, acl, ACL_TYPE_EXTENDED) == 0;
    acl_free(acl);
    return carried;
}

bool CarryAttributes(int old, int fd) {
    // Off the stack, as the other buffers of a run; a value larger than this
    // (a resource fork) is not given, and OutFile is copied into instead.
    static char names[65536];
    static char value[65536];
    const ssize_t listed = flistxattr(old, names, sizeof names, 0);
    if (listed < 0) return Unsupported(errno);
    for (ssize_t at = 0; at < listed;) {
        const char* name = names + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        if (std::strncmp(name, "com.apple.system.", 17) == 0) continue;  // the system's own
        const ssize_t length = fgetxattr(old, name, value, sizeof value, 0, 0);
        if (length < 0) {
            if (errno == ENOATTR) continue;  // removed meanwhile
            return false;
        }
        if (fsetxattr(fd, name, value, static_cast<std::size_t>(length), 0, 0) != 0) return false;
    }
    return true;
}

}  // namespace kernel
}  // namespace posix
}  // namespace platform
