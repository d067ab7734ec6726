/* Uses the embedded file without including its header: the header defines
 * the array, so only logo.c includes it. */
#include <stdio.h>

extern unsigned char logo[];
extern const unsigned long logo_size;

int main(void) {
    unsigned long sum = 0;
    unsigned long i;
    for (i = 0; i < logo_size; ++i) sum += logo[i];
    printf("logo: %lu bytes, sum %lu\n", logo_size, sum);
    return 0;
}
