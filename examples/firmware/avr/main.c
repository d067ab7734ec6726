/* Sums the asset's bytes from flash, so that it is kept in the image. */
#include <avr/pgmspace.h>

#include "logo.h"

volatile unsigned char sum;

int main(void) {
    unsigned int i;
    unsigned char s = 0;
    for (i = 0; i < logo_SIZE; ++i) s = (unsigned char)(s + pgm_read_byte(&logo[i]));
    sum = s;
    for (;;) {
    }
}
