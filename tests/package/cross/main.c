/*
 * Prints the embedded blob array as one line of hex.
 */
#include <stdio.h>

#include "blob.h"

int main(void) {
    unsigned long i;
    for (i = 0; i < blob_SIZE; ++i) printf("%02x", blob[i]);
    printf("\n");
    return 0;
}
