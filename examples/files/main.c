/* Lists the site's files, in the order of their paths, then prints the one
   a path names (index.html unless given), as a web server would. */
#include <stdio.h>

#include "site.h"

int main(int argc, char** argv) {
    const char* wanted = argc > 1 ? argv[1] : "index.html";
    const struct site_entry* page;
    unsigned long i;
    for (i = 0; i < site_COUNT; ++i) printf("%s: %lu bytes\n", site_at(i)->path, site_at(i)->size);
    page = site_find(wanted);
    if (page == 0) {
        printf("%s: not found\n", wanted);
        return 1;
    }
    /* TEXT: a NUL follows each file's bytes. */
    fputs((const char*)page->data, stdout);
    return 0;
}
