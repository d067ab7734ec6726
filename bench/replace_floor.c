/* The least a safe replace of a file can do, as a yardstick for arrgen: the
 * finished text is in memory; it is written into an anonymous file in
 * OutFile's directory, which is then named and renamed over OutFile.
 *
 *   replace_floor [--whole-text] TEXT OUTFILE
 *
 * Replaces OUTFILE with a file of TEXT's size, once; bench/compare.sh times
 * the whole process as it times arrgen. The bytes are written in 64 KiB
 * blocks, as arrgen writes. By default they all come from TEXT's first
 * block: the kernel does the same work for any bytes, and a source that
 * stays in the processor's cache costs the floor no memory traffic of its
 * own, so this is the strict floor. With --whole-text, TEXT is read into
 * memory first (not timed apart: the process is) and written from there, as
 * a program that holds a finished text would write it. Linux only
 * (O_TMPFILE, /proc). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kBlock = 1 << 16 };

int main(int argc, char** argv) {
    const int whole = argc == 4 && strcmp(argv[1], "--whole-text") == 0;
    if (argc != 3 + whole) {
        fprintf(stderr, "usage: replace_floor [--whole-text] TEXT OUTFILE\n");
        return 2;
    }
    const char* textPath = argv[1 + whole];
    const char* out = argv[2 + whole];
    const int in = open(textPath, O_RDONLY);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0) return 1;
    const size_t size = (size_t)st.st_size;
    const size_t loaded = whole ? size : (size < kBlock ? size : kBlock);
    char* text = malloc(loaded ? loaded : 1);
    if (text == NULL) return 1;
    for (size_t done = 0; done < loaded;) {
        const ssize_t n = read(in, text + done, loaded - done);
        if (n <= 0) return 1;
        done += (size_t)n;
    }
    close(in);

    char directory[4096];
    const char* slash = strrchr(out, '/');
    snprintf(directory, sizeof directory, "%.*s", slash ? (int)(slash - out) : 1, slash ? out : ".");
    const int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return 1;
    for (size_t done = 0; done < size;) {
        const size_t length = size - done > kBlock ? kBlock : size - done;
        const ssize_t n = write(fd, whole ? text + done : text, length);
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
