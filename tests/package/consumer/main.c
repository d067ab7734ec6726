/*
 * Checks two embedded arrays against the files named on the command line, exiting with 2 on a
 * wrong argument count and 1 at the first mismatch.
 */
#include <stdio.h>
#include <string.h>

#include "first.h"
#include "second.h"

/* Compares the embedded bytes with the file's bytes read now. */
static int Same(const char* path, const unsigned char* bytes, size_t size) {
    /* Static, because 1 MiB could be too much for the stack. */
    static unsigned char buffer[1 << 20];
    FILE* file = fopen(path, "rb");
    size_t got;
    if (file == NULL) return 0;
    got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    return got == size && memcmp(buffer, bytes, size) == 0;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    if (!Same(argv[1], first, first_SIZE)) { printf("first differs\n"); return 1; }
    if (!Same(argv[2], second, second_SIZE)) { printf("second differs\n"); return 1; }
    printf("c ok %d %d\n", (int)first_SIZE, (int)second_SIZE);
    return 0;
}
