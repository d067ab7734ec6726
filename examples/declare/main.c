/* Three source files include logo.h, which only declares the array. */
#include <stdio.h>

#include "logo.h"

unsigned long logo_bytes(void);
unsigned long logo_sum(void);

/* The size is a constant: an array bound. */
static const char size_is_known[logo_SIZE > 0 ? 1 : -1] = {0};

int main(void) {
    printf("logo: %lu bytes, sum %lu\n", logo_bytes() + (unsigned long)size_is_known[0], logo_sum());
    return 0;
}
