#include "big.h"

/* Sums every byte, so that the array is kept in the image. */
unsigned int checksum(void);
unsigned int checksum(void) {
    unsigned long i;
    unsigned int sum = 0;
    for (i = 0; i < big_SIZE; ++i) sum += big[i];
    return sum;
}

void Reset_Handler(void);
void Reset_Handler(void) {
    volatile unsigned int seen = checksum();
    (void)seen;
    for (;;) {
    }
}
