// What the POSIX side needs of the kernel beyond POSIX.1-2008: one small file
// per kernel in src/posix/kernel/ implements it (linux.cpp, macos.cpp, and
// generic.cpp for any other system), chosen by the build.
// Each answer has a safe default that the generic file gives: no anonymous
// files, no ACL seen, and file flags only where the headers have the BSDs'.
#ifndef ARRGEN_POSIX_KERNEL_HPP
#define ARRGEN_POSIX_KERNEL_HPP

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

namespace platform {
namespace posix {
namespace kernel {

inline std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
}

// The modification and status-change times of `st`, in nanoseconds.
std::int64_t ModifiedTime(const struct stat& st);
std::int64_t ChangedTime(const struct stat& st);

// Opens a descriptor that refuses every write, to stand in for a closed
// standard output or error.
int OpenRefusingSink();

// Calls `each` for every signal, beyond those every POSIX system has, whose
// default action ends the process (the real-time signals, SIGEMT, ...).
void ForEachOwnEndingSignal(void (*each)(int sig));

// Opens the directory `path` (relative to `at`) only as a place to work in,
// for a directory that may not be read; -1 where the system has no such open.
int OpenDirectoryAsPlace(int at, const char* path);

// Whether a new name may be made in a directory and removed again.
enum class DirectoryFlags {
    None,        // names come and go
    AppendOnly,  // names may be made, never removed or replaced
    Immutable,   // no name may be made, removed or replaced
    Unknown,     // the flags cannot be learned: treated as append-only
};
DirectoryFlags FlagsOf(int directory);

// True when the existing OutFile `st` is marked so that it may be neither
// replaced nor rewritten (immutable, append-only): refused before anything
// is made.
bool Unwritable(const struct stat& st);

// Whether the kernel has files without a name, made in a directory and named
// later (Linux's O_TMPFILE): where it has none, OpenAnonymous and
// NameAnonymous are never called.
extern const bool kAnonymousFiles;

// A file without a name in `directory`, open for reading and writing, that
// can be given a name later; -1 with errno EOPNOTSUPP where there is none,
// or another errno for the directory's own refusal.
int OpenAnonymous(int directory, mode_t mode);

// Gives the anonymous file `fd` the name `name` in `directory`; errno as
// linkat's on failure.
bool NameAnonymous(int fd, int directory, const char* name);

// Reserves the blocks `fd` needs for `size` bytes without changing its size,
// so that writing them cannot run out of space. True when reserved, or when
// the file system cannot reserve (then nothing is promised); false when the
// space is not there.
bool ReserveSpace(int fd, off_t size);

// Copies up to `length` bytes of `from`, from offset `at`, to `to` at its
// offset, in the kernel: the count copied, 0 at the end of `from`, or -1
// with errno (ENOSYS where the kernel has no such copy, EXDEV between file
// systems it cannot copy across).
ssize_t CopyRange(int from, off_t at, int to, std::size_t length);

// Gives `fd` the extended access list of `old`, or none when `old` has none
// (not the one `fd` inherited from its directory). False when that cannot be
// done: OutFile is then copied into, so that access never widens.
bool CarryAccessList(int old, int fd);

// Gives `fd` the extended attributes of `old` (a desktop's tags, an asset
// pipeline's marks), but for the access list, which CarryAccessList gives.
// Attributes of the system's own that the process may not set (security.*,
// trusted.*) are left out; false when any other cannot be given: OutFile is
// then copied into, and keeps them all.
bool CarryAttributes(int old, int fd);

}  // namespace kernel
}  // namespace posix
}  // namespace platform

#endif
