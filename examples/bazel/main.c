/* Prints the size and the first byte of each embedded file, then of each
   file of the table, in the order of their paths. */
#include <stdio.h>

#include "bundle.h"
#include "greeting.h"
#include "logo.h"

static void show(const char* name, const unsigned char* bytes, unsigned long size) {
    printf("%s: %lu bytes, first 0x%02X\n", name, size, size > 0 ? bytes[0] : 0u);
}

int main(void) {
    unsigned long i;
    show("greeting", greeting, greeting_SIZE);
    show("logo", logo, logo_SIZE);
    for (i = 0; i < bundle_COUNT; ++i) show(bundle_at(i)->path, bundle_at(i)->data, bundle_at(i)->size);
    return bundle_find("logo.bin") != 0 && bundle_find("logo.bin")->size == logo_SIZE ? 0 : 1;
}
