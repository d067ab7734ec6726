/* A file of the set written by another rule, before the set is made. */
#include <stdio.h>

#include "made.h"

int main(void) {
    const struct made_entry* file = made_find("made.txt");
    printf("%s\n", file != 0 ? (const char*)file->data : "absent");
    return 0;
}
