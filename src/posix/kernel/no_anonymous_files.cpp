// What the kernels without anonymous files share (macOS, and any other POSIX
// system through generic.cpp): every new text gets a hidden name, and a
// directory that may not be read is opened only as a place where the system
// has O_SEARCH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "posix/kernel.hpp"

namespace platform {
namespace posix {
namespace kernel {

int OpenDirectoryAsPlace(int at, const char* path) {
#ifdef O_SEARCH
    return openat(at, path, O_SEARCH | O_DIRECTORY | O_CLOEXEC);
#else
    (void)at;
    (void)path;
    errno = EACCES;
    return -1;
#endif
}

const bool kAnonymousFiles = false;

int OpenAnonymous(int, mode_t) {
    errno = EOPNOTSUPP;
    return -1;
}

bool NameAnonymous(int, int, const char*) {
    errno = EOPNOTSUPP;
    return false;
}

}  // namespace kernel
}  // namespace posix
}  // namespace platform
