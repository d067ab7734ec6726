/* Test double, loaded with LD_PRELOAD: a late write error reported at the
 * close, as a network file system or a full quota reports it. The close of
 * every stream that may write, but the standard ones, does close the stream
 * and then fails with EIO; everything written through it has reached the
 * file. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>

typedef int (*Close)(FILE*);

int fclose(FILE* stream) {
    static Close real = 0;
    if (real == 0) real = (Close)dlsym(RTLD_NEXT, "fclose");
    const int fd = fileno(stream);
    const int flags = fd > 2 ? fcntl(fd, F_GETFL) : -1;
    const int writes = flags != -1 && (flags & O_ACCMODE) != O_RDONLY;
    const int closed = real(stream);
    if (!writes) return closed;
    errno = EIO;
    return EOF;
}
