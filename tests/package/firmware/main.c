#include "blob.h"

/* Touches every byte, so that the array is kept in the image. */
int main(void) {
    unsigned long i;
    unsigned int sum = 0;
    for (i = 0; i < blob_SIZE; ++i) sum += blob[i];
    return (int)(sum & 0x7F);
}
