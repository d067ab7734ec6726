/* Prints the array's address modulo ALIGNMENT, then its bytes in hex. */
#include <stdio.h>

#include "blob.h"

unsigned long blob_misalignment(void);

int main(void) {
    unsigned long i;
    printf("%lu\n", blob_misalignment());
    for (i = 0; i < blob_SIZE; ++i) printf("%02x", blob[i]);
    printf("\n");
    return 0;
}
