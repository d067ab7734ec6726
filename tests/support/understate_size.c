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

int fstat(int fd, struct stat* st) {
    typedef int (*Fstat)(int, struct stat*);
    static Fstat real = NULL;
    const char* path = getenv("ARRGEN_UNDERSTATE_PATH");
    const char* bytes = getenv("ARRGEN_UNDERSTATE_BYTES");
    char link[64];
    char target[PATH_MAX];
    ssize_t length;
    int result;

    if (real == NULL) real = (Fstat)dlsym(RTLD_NEXT, "fstat");
    result = real(fd, st);
    if (result != 0 || path == NULL || bytes == NULL || !S_ISREG(st->st_mode)) return result;
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    length = readlink(link, target, sizeof target - 1);
    if (length <= 0) return result;
    target[length] = '\0';
    if (strcmp(target, path) == 0) st->st_size -= atoll(bytes);
    return result;
}
