/* Test double, loaded with LD_PRELOAD: stops a run at a chosen call, so that
 * a test meets it there (to signal it, or to start a rival beside it)
 * instead of guessing the moment with a sleep.
 *
 * ARRGEN_TEST_PAUSE_AT=call:n stops the run at the n-th call of `call`, just
 * before it is made; call:n:after, just after it returned. `call` is one of
 * fwrite (a block of the text; the standard streams are not counted), pread,
 * pwrite, write, copy_file_range, renameat or linkat. There the run prints
 *     paused at call #n
 * on standard output and waits for a byte or the end of standard input,
 * then goes on. A test holds it there with a pipe it keeps open (a run
 * started with /dev/null as standard input does not stop at all). */
#define _GNU_SOURCE
/* Both sizes of offset are stood in for, each under its own name. */
#undef _FILE_OFFSET_BITS
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

typedef size_t (*fwrite_t)(const void*, size_t, size_t, FILE*);
typedef ssize_t (*pread_t)(int, void*, size_t, off_t);
typedef ssize_t (*pwrite_t)(int, const void*, size_t, off_t);
typedef ssize_t (*pread64_t)(int, void*, size_t, off64_t);
typedef ssize_t (*pwrite64_t)(int, const void*, size_t, off64_t);
typedef int (*renameat_t)(int, const char*, int, const char*);
typedef int (*linkat_t)(int, const char*, int, const char*, int);
typedef ssize_t (*write_t)(int, const void*, size_t);
typedef ssize_t (*copy_file_range_t)(int, off64_t*, int, off64_t*, size_t, unsigned int);

/* The next definition of `name`: dlsym gives an object pointer, which C
 * turns into a function pointer through a union. */
#define REAL(name) (((union { void* object; name##_t function; }){dlsym(RTLD_NEXT, #name)}).function)

static void Pause(const char* call, long occurrence) {
    char line[64];
    const int length = snprintf(line, sizeof line, "paused at %s #%ld\n", call, occurrence);
    if (length > 0 && REAL(write)(1, line, (size_t)length) < 0) abort();
    char go = 0;
    ssize_t got;
    do {
        got = read(0, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got < 0) abort();
}

/* Counts a call of `call`; true at the chosen one, with `after` telling
 * whether to stop after the call rather than before it. */
static int Chosen(const char* call, int* after, long* occurrence) {
    const char* at = getenv("ARRGEN_TEST_PAUSE_AT");
    const size_t length = strlen(call);
    if (at == NULL || strncmp(at, call, length) != 0 || at[length] != ':') return 0;
    char* rest = NULL;
    const long wanted = strtol(at + length + 1, &rest, 10);
    static long seen = 0; /* one call is counted: the one named */
    *after = strcmp(rest, ":after") == 0;
    *occurrence = ++seen;
    return seen == wanted;
}

#define AROUND(name, call_expression)                           \
    do {                                                        \
        int after = 0;                                          \
        long occurrence = 0;                                    \
        const int chosen = Chosen(#name, &after, &occurrence);  \
        if (chosen && !after) Pause(#name, occurrence);         \
        result = call_expression;                               \
        if (chosen && after) {                                  \
            const int error = errno;                            \
            Pause(#name, occurrence);                           \
            errno = error;                                      \
        }                                                       \
    } while (0)

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    if (stream == stdout || stream == stderr) return REAL(fwrite)(data, size, count, stream);
    size_t result;
    AROUND(fwrite, REAL(fwrite)(data, size, count, stream));
    return result;
}

ssize_t pread(int fd, void* buffer, size_t length, off_t at) {
    ssize_t result;
    AROUND(pread, REAL(pread)(fd, buffer, length, at));
    return result;
}

ssize_t pread64(int fd, void* buffer, size_t length, off64_t at) {
    ssize_t result;
    AROUND(pread, REAL(pread64)(fd, buffer, length, at));
    return result;
}

ssize_t pwrite(int fd, const void* buffer, size_t length, off_t at) {
    ssize_t result;
    AROUND(pwrite, REAL(pwrite)(fd, buffer, length, at));
    return result;
}

ssize_t pwrite64(int fd, const void* buffer, size_t length, off64_t at) {
    ssize_t result;
    AROUND(pwrite, REAL(pwrite64)(fd, buffer, length, at));
    return result;
}

int renameat(int from, const char* old, int to, const char* name) {
    int result;
    AROUND(renameat, REAL(renameat)(from, old, to, name));
    return result;
}

int linkat(int from, const char* path, int to, const char* name, int flags) {
    int result;
    AROUND(linkat, REAL(linkat)(from, path, to, name, flags));
    return result;
}

ssize_t write(int fd, const void* buffer, size_t length) {
    ssize_t result;
    AROUND(write, REAL(write)(fd, buffer, length));
    return result;
}

ssize_t copy_file_range(int from, off64_t* at, int to, off64_t* to_at, size_t length, unsigned int flags) {
    ssize_t result;
    AROUND(copy_file_range, REAL(copy_file_range)(from, at, to, to_at, length, flags));
    return result;
}
