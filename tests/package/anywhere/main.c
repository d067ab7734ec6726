/*
 * Prints five embedded arrays as hex, one labelled line each. Two come straight from headers
 * included here; the other three come through functions that return the array and store its length
 * in size, which is reused between calls.
 */
#include <stdio.h>

#include "generated.h"
#include "logo.h"

const unsigned char* static_data(unsigned long* size);
const unsigned char* shared_data(unsigned long* size);
const unsigned char* object_data(unsigned long* size);

static void print(const char* label, const unsigned char* bytes, unsigned long size) {
    unsigned long i;
    printf("%s ", label);
    for (i = 0; i < size; ++i) printf("%02x", bytes[i]);
    printf("\n");
}

int main(void) {
    unsigned long size;
    const unsigned char* bytes;
    print("logo", logo, logo_SIZE);
    print("generated", generated, generated_SIZE);
    bytes = static_data(&size);
    print("static", bytes, size);
    bytes = shared_data(&size);
    print("shared", bytes, size);
    bytes = object_data(&size);
    print("object", bytes, size);
    return 0;
}
