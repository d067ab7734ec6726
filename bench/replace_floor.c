/* The least a safe replace of a file can do, as a yardstick for arrgen: the
 * finished text is in memory; it is written into an anonymous file in
 * OutFile's directory, which is then named and renamed over OutFile.
 *
 *   replace_floor TEXT OUTFILE
 *
 * Replaces OUTFILE with a file of TEXT's size, once; bench/compare.sh times
 * the whole process as it times arrgen. The bytes are written in 64 KiB
 * blocks, as arrgen writes, all from TEXT's first block: the kernel does the
 * same work for any bytes, and a source that stays in the processor's cache
 * costs the floor no memory traffic of its own. Linux only (O_TMPFILE,
 * /proc). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char block[1 << 16];

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: replace_floor TEXT OUTFILE\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || read(in, block, sizeof block) < 0) return 1;
    close(in);
    const size_t size = (size_t)st.st_size;

    const char* out = argv[2];
    char directory[4096];
    const char* slash = strrchr(out, '/');
    snprintf(directory, sizeof directory, "%.*s", slash ? (int)(slash - out) : 1, slash ? out : ".");
    const int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, block, size - done > sizeof block ? sizeof block : size - done);
        if (n <= 0) return 1;
        done += (size_t)n;
    }
    char self[64], hidden[4200];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    snprintf(hidden, sizeof hidden, "%s.floor-tmp", out);
    if (linkat(AT_FDCWD, self, AT_FDCWD, hidden, AT_SYMLINK_FOLLOW) != 0) return 1;
    if (close(fd) != 0 || rename(hidden, out) != 0) return 1;
    return 0;
}
