/* Test double, loaded with LD_PRELOAD: an older kernel, run by a user
 * without CAP_DAC_READ_SEARCH. A link made from a descriptor
 * (linkat with AT_EMPTY_PATH) fails with ENOENT, as such a kernel refuses it.
 * With ARRGEN_TEST_NO_PROC set, /proc is not mounted either: linkat and
 * access fail with ENOENT for every path under it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*LinkAt)(int, const char*, int, const char*, int);
typedef int (*Access)(const char*, int);

static int WithoutProc(const char* path) {
    return getenv("ARRGEN_TEST_NO_PROC") != NULL && strncmp(path, "/proc/", 6) == 0;
}

int linkat(int from, const char* path, int to, const char* name, int flags) {
    if ((flags & AT_EMPTY_PATH) != 0 || WithoutProc(path)) {
        errno = ENOENT;
        return -1;
    }
    return ((LinkAt)dlsym(RTLD_NEXT, "linkat"))(from, path, to, name, flags);
}

int access(const char* path, int mode) {
    if (WithoutProc(path)) {
        errno = ENOENT;
        return -1;
    }
    return ((Access)dlsym(RTLD_NEXT, "access"))(path, mode);
}
