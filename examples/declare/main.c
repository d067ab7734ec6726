/* Both source files include logo.h, which only declares the array. */
#include <stdio.h>

#include "logo.h"

unsigned long logo_sum(void);

int main(void) {
    printf("logo: %lu bytes, sum %lu\n", (unsigned long)sizeof logo, logo_sum());
    return 0;
}
