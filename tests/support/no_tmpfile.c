/* Test double, loaded with LD_PRELOAD: a file system without anonymous
 * files. Every open() that asks for O_TMPFILE fails as such a file system
 * makes it fail, so the tool has to use a named temporary file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

typedef int (*Open)(const char*, int, ...);

static int Forward(const char* symbol, const char* path, int flags, mode_t mode) {
    Open real = (Open)dlsym(RTLD_NEXT, symbol);
#ifdef O_TMPFILE
    if ((flags & O_TMPFILE) == O_TMPFILE) {
        errno = EOPNOTSUPP;
        return -1;
    }
#endif
    return real(path, flags, mode);
}

int open(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
    return Forward("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
    return Forward("open64", path, flags, mode);
}
