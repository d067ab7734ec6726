/*
 * Adds up logo's bytes; the sum is 0 when logo_SIZE is 0.
 */
#include "logo.h"

unsigned long logo_sum(void);

unsigned long logo_sum(void) {
    unsigned long sum = 0;
    unsigned long i;
    for (i = 0; i < logo_SIZE; ++i) sum += logo[i];
    return sum;
}
