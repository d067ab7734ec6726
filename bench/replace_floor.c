/* The least a safe replace of a file can do, as a yardstick for arrgen:
 * the finished text is already in memory; it is written into an anonymous
 * file in OutFile's directory, which is then named and renamed over OutFile.
 *
 *   replace_floor TEXT OUTFILE RUNS
 *
 * Loads TEXT once, then replaces OUTFILE with it RUNS times and prints the
 * median seconds of one replace (from the first system call to the rename)
 * plus the cost of starting a process (a fork and exec of itself measured
 * the same way), so that it compares with the wall time of one arrgen run.
 * Linux only (O_TMPFILE, /proc). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int Compare(const void* a, const void* b) {
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

static double Median(double* values, int count) {
    qsort(values, (size_t)count, sizeof *values, Compare);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static int Replace(const char* text, size_t size, const char* out) {
    char directory[4096];
    const char* slash = strrchr(out, '/');
    snprintf(directory, sizeof directory, "%.*s", slash ? (int)(slash - out) : 1, slash ? out : ".");
    const int fd = open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, text + done, size - done > (1 << 20) ? (1 << 20) : size - done);
        if (n <= 0) return -1;
        done += (size_t)n;
    }
    char self[64], hidden[4200];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    snprintf(hidden, sizeof hidden, "%s.floor-tmp", out);
    unlink(hidden);
    if (linkat(AT_FDCWD, self, AT_FDCWD, hidden, AT_SYMLINK_FOLLOW) != 0) return -1;
    if (close(fd) != 0 || rename(hidden, out) != 0) return -1;
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "--start-only") == 0) return 0;
    if (argc != 4) {
        fprintf(stderr, "usage: replace_floor TEXT OUTFILE RUNS\n");
        return 2;
    }
    const int runs = atoi(argv[3]) > 0 ? atoi(argv[3]) : 1;
    FILE* in = fopen(argv[1], "rb");
    struct stat st;
    if (in == NULL || fstat(fileno(in), &st) != 0) return 1;
    const size_t size = (size_t)st.st_size;
    char* text = malloc(size ? size : 1);
    if (text == NULL || fread(text, 1, size, in) != size) return 1;
    fclose(in);

    double* replace = calloc((size_t)runs, sizeof *replace);
    double* start = calloc((size_t)runs, sizeof *start);
    if (replace == NULL || start == NULL) return 1;
    for (int i = 0; i < runs; ++i) {
        const double t0 = Now();
        const pid_t child = fork();
        if (child == 0) {
            execl("/proc/self/exe", argv[0], "--start-only", (char*)NULL);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        const double t1 = Now();
        if (Replace(text, size, argv[2]) != 0) {
            perror("replace");
            return 1;
        }
        replace[i] = Now() - t1;
        start[i] = t1 - t0;
    }
    printf("%.6f\n", Median(replace, runs) + Median(start, runs));
    return 0;
}
