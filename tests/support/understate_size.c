/* Test double, loaded with LD_PRELOAD: makes fstat state a size smaller than
 * the content of one file, as if the file grew after it was measured.
 *   ARRGEN_UNDERSTATE_PATH   the file (as /proc/self/fd resolves it)
 *   ARRGEN_UNDERSTATE_BYTES  how many bytes to take off its size */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* The bytes to take off the size of `fd`: some when it is the file named in
 * the environment, else none. */
static long long Understatement(int fd) {
    const char* path = getenv("ARRGEN_UNDERSTATE_PATH");
    const char* bytes = getenv("ARRGEN_UNDERSTATE_BYTES");
    char link[64];
    char target[PATH_MAX];
    ssize_t length;

    if (path == NULL || bytes == NULL) return 0;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return 0;
    target[length] = '\0';
    return strcmp(target, path) == 0 ? atoll(bytes) : 0;
}

int fstat(int fd, struct stat* st) {
    typedef int (*Fstat)(int, struct stat*);
    static Fstat real = NULL;
    int result;

    if (real == NULL) real = (Fstat)dlsym(RTLD_NEXT, "fstat");
    result = real(fd, st);
    if (result == 0 && S_ISREG(st->st_mode)) st->st_size -= Understatement(fd);
    return result;
}

/* The same call where the tool is built with 64-bit file offsets. */
int fstat64(int fd, struct stat64* st) {
    typedef int (*Fstat64)(int, struct stat64*);
    static Fstat64 real = NULL;
    int result;

    if (real == NULL) real = (Fstat64)dlsym(RTLD_NEXT, "fstat64");
    result = real(fd, st);
    if (result == 0 && S_ISREG(st->st_mode)) st->st_size -= Understatement(fd);
    return result;
}
