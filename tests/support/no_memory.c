/* Test double, loaded with LD_PRELOAD: a process that has no memory left
 * once it has started. Every malloc, calloc and realloc after the program's
 * own start fails with ENOMEM, as under a tight `ulimit -v`, but at a point
 * that does not move with the C library's layout. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>

static int started;

__attribute__((constructor)) static void Start(void) { started = 1; }

typedef void* (*Malloc)(size_t);
typedef void* (*Calloc)(size_t, size_t);
typedef void* (*Realloc)(void*, size_t);

void* malloc(size_t size) {
    if (started) {
        errno = ENOMEM;
        return NULL;
    }
    return ((Malloc)dlsym(RTLD_NEXT, "malloc"))(size);
}

void* calloc(size_t count, size_t size) {
    if (started) {
        errno = ENOMEM;
        return NULL;
    }
    return ((Calloc)dlsym(RTLD_NEXT, "calloc"))(count, size);
}

void* realloc(void* block, size_t size) {
    if (started) {
        errno = ENOMEM;
        return NULL;
    }
    return ((Realloc)dlsym(RTLD_NEXT, "realloc"))(block, size);
}
