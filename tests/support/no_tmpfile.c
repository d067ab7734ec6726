/* Test double, loaded with LD_PRELOAD: a file system without anonymous
 * files. Every open() or openat() that asks for O_TMPFILE fails as such a
 * file system makes it fail, so the tool has to use a named temporary file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*Open)(const char*, int, ...);
typedef int (*OpenAt)(int, const char*, int, ...);

static int Refused(int flags) {
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return 1;
    }
#endif
    (void)flags;
    return 0;
}

#define MODE_ARGUMENT(mode, flags)         \
    do {                                   \
        va_list args;                      \
        va_start(args, flags);             \
        mode = (mode_t)va_arg(args, int);  \
        va_end(args);                      \
    } while (0)

int open(const char* path, int flags, ...) {
    mode_t mode;
    MODE_ARGUMENT(mode, flags);
    if (Refused(flags)) return -1;
    return ((Open)dlsym(RTLD_NEXT, "open"))(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode;
    MODE_ARGUMENT(mode, flags);
    if (Refused(flags)) return -1;
    return ((Open)dlsym(RTLD_NEXT, "open64"))(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    mode_t mode;
    MODE_ARGUMENT(mode, flags);
    if (Refused(flags)) return -1;
    return ((OpenAt)dlsym(RTLD_NEXT, "openat"))(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    mode_t mode;
    MODE_ARGUMENT(mode, flags);
    if (Refused(flags)) return -1;
    return ((OpenAt)dlsym(RTLD_NEXT, "openat64"))(dir, path, flags, mode);
}
