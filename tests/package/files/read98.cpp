// The C program's reading, in C++98.
#include <cstdio>
#include <cstring>
#include <string>

#include "assets.h"

// Prints the files by index and then those asked for on standard input, both through show, which
// reads one byte past a file's size to check the NUL there. A lookup that finds nothing gives NULL
// and prints as absent.
static void show(const std::string& path, const assets_entry* file) {
    std::printf("%s", path.c_str());
    if (file == NULL) {
        std::printf(" absent\n");
        return;
    }
    std::printf(" ");
    for (unsigned long i = 0; i < file->size; ++i) std::printf("%02x", file->data[i]);
    std::printf("\n");
    if (file->data[file->size] != 0) std::printf("%s: no NUL after its bytes\n", path.c_str());
}

int main() {
    for (unsigned long i = 0; i < assets_COUNT; ++i) {
        const assets_entry* file = assets_at(i);
        show(file->path, file);
        if (assets_find(file->path) != file) std::printf("%s: not found by its path\n", file->path);
    }
    if (assets_at(assets_COUNT) != NULL || assets_find("") != NULL || assets_find("sub") != NULL) {
        std::printf("found what is not a file\n");
    }
    char line[8192];
    while (std::fgets(line, sizeof line, stdin) != NULL) {
        // Without a newline strcspn gives the line's length, so a last line that lacks one stays
        // whole.
        line[std::strcspn(line, "\n")] = '\0';
        show(line, assets_find(line));
    }
    return 0;
}
