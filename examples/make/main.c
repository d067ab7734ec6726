/* Prints the size and the first byte of each embedded file. */
#include <stdio.h>

#include "font-data.bin.h"
#include "greeting.txt.h"
#include "logo.bin.h"

static void show(const char* name, const unsigned char* bytes, unsigned long size) {
    printf("%s: %lu bytes, first 0x%02X\n", name, size, size > 0 ? bytes[0] : 0u);
}

int main(void) {
    show("font-data.bin", font_data_bin, font_data_bin_SIZE);
    show("greeting.txt", greeting_txt, greeting_txt_SIZE);
    show("logo.bin", logo_bin, logo_bin_SIZE);
    return 0;
}
