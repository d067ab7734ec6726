/* Prints each file of the set in order ("<path> <hex>"), then each path
   read from standard input as assets_find finds it ("<path> <hex>", or
   "<path> absent"). Anything wrong with the table is a line of its own. */
#include <stdio.h>
#include <string.h>

#include "assets.h"

static void show(const char* path, const struct assets_entry* file) {
    unsigned long i;
    printf("%s", path);
    if (file == 0) {
        printf(" absent\n");
        return;
    }
    printf(" ");
    for (i = 0; i < file->size; ++i) printf("%02x", file->data[i]);
    printf("\n");
    if (file->data[file->size] != 0) printf("%s: no NUL after its bytes\n", path);
}

int main(void) {
    static char line[8192];
    unsigned long i;
    for (i = 0; i < assets_COUNT; ++i) {
        const struct assets_entry* file = assets_at(i);
        show(file->path, file);
        if (assets_find(file->path) != file) printf("%s: not found by its path\n", file->path);
    }
    if (assets_at(assets_COUNT) != 0 || assets_at(100000ul) != 0) printf("an entry past the end\n");
    if (assets_find("") != 0 || assets_find("sub") != 0 || assets_find("sub/") != 0 || assets_find(0) != 0 ||
        assets_find("/plain.txt") != 0 || assets_find("./plain.txt") != 0) {
        printf("found what is not a file\n");
    }
    while (fgets(line, sizeof line, stdin) != 0) {
        line[strcspn(line, "\n")] = '\0';
        show(line, assets_find(line));
    }
    return 0;
}
