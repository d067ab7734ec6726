/* Prints the size and the first byte of each embedded file. */
#include <stdio.h>

#include "greeting.h"
#include "logo.h"

static void show(const char* name, const unsigned char* bytes, unsigned long size) {
    printf("%s: %lu bytes, first 0x%02X\n", name, size, size > 0 ? bytes[0] : 0u);
}

int main(void) {
    show("greeting", greeting, greeting_SIZE);
    show("logo", logo, logo_SIZE);
    return 0;
}
