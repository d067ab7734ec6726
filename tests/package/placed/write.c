/* Writes through the array: with CONST this must not compile. */
#include "blob.h"

int main(void) {
    blob[0] = 1;
    return blob[0];
}
