// Any POSIX system without a file of its own here (the BSDs, illumos, or
// Linux in the portable build): POSIX.1-2008 only, and the BSDs' file flags
// where the headers have them. No anonymous files, so every new text gets a
// hidden name; no access list is seen, so only owner, group and mode are
// carried over.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/kernel.hpp"

namespace platform {
namespace posix {
namespace kernel {
namespace {

#if defined(UF_APPEND) && defined(UF_IMMUTABLE)
constexpr unsigned long kImmutable = UF_IMMUTABLE
#ifdef SF_IMMUTABLE
                                     | SF_IMMUTABLE
#endif
    ;
constexpr unsigned long kAppendOnly = UF_APPEND
#ifdef SF_APPEND
                                      | SF_APPEND
#endif
    ;
unsigned long FlagsOfFile(const struct stat& st) { return static_cast<unsigned long>(st.st_flags); }
#else
constexpr unsigned long kImmutable = 0;
constexpr unsigned long kAppendOnly = 0;
unsigned long FlagsOfFile(const struct stat&) { return 0; }
#endif

}  // namespace

std::int64_t ModifiedTime(const struct stat& st) { return Nanoseconds(st.st_mtim); }
std::int64_t ChangedTime(const struct stat& st) { return Nanoseconds(st.st_ctim); }

// Open for reading only: every write fails with EBADF.
int OpenRefusingSink() { return open("/dev/null", O_RDONLY); }

void ForEachOwnEndingSignal(void (*each)(int sig)) {
#ifdef SIGEMT
    each(SIGEMT);
#endif
#ifdef SIGPOLL
    each(SIGPOLL);
#endif
#ifdef SIGPWR
    each(SIGPWR);
#endif
#ifdef SIGLOST
    each(SIGLOST);
#endif
#ifdef SIGSTKFLT
    each(SIGSTKFLT);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
#endif
}

DirectoryFlags FlagsOf(int directory) {
    if (kImmutable == 0 && kAppendOnly == 0) return DirectoryFlags::None;
    struct stat st {};
    if (fstat(directory, &st) != 0) return DirectoryFlags::Unknown;
    if ((FlagsOfFile(st) & kImmutable) != 0) return DirectoryFlags::Immutable;
    if ((FlagsOfFile(st) & kAppendOnly) != 0) return DirectoryFlags::AppendOnly;
    return DirectoryFlags::None;
}

bool Unwritable(const struct stat& st) { return (FlagsOfFile(st) & (kImmutable | kAppendOnly)) != 0; }

// No way to reserve without changing the size: nothing is promised.
bool ReserveSpace(int, off_t) { return true; }

ssize_t CopyRange(int, off_t, int, std::size_t) {
    errno = ENOSYS;
    return -1;
}

bool CarryAccessList(int, int) { return true; }

// No extended attributes are known on a system of no kernel of its own.
bool CarryAttributes(int, int) { return true; }

}  // namespace kernel
}  // namespace posix
}  // namespace platform
